package com.velmor.java.diagnostics.lumivane.agent.channel;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Set;

/**
 * The channel's directory: made 0700 by the VM's user, or, left over from a
 * VM that was killed with the same process id, taken back when that user owns
 * it (its stale entries removed). A directory of another user, a symbolic
 * link or any other file in its place is refused: the channel then stays
 * closed rather than listen where someone else could replace the socket.
 * /tmp is sticky, so no other user can rename or remove it once made.
 */
public final class PrivateDirectory {
    static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rwx------");
    static final Set<PosixFilePermission> SOCKET_MODE = PosixFilePermissions.fromString("rw-------");

    private PrivateDirectory() {}

    /** Makes or takes back {@code dir}; throws IOException with the reason when it cannot be ours. */
    static void prepare(Path dir) throws IOException {
        try {
            Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
        } catch (FileAlreadyExistsException e) {
            // left over, or someone else's: checked below
        }
        PosixFileAttributes a = Files.readAttributes(dir, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        if (!a.isDirectory()) throw new IOException(dir + " exists and is not a directory");
        int owner = uidOf(dir);
        int self = ownUid();
        if (owner != self) throw new IOException(dir + " belongs to the user with id " + owner + ", not to this VM's user " + self);
        // The mode asked for at creation is cut by the umask; and an old one may have been changed.
        Files.setPosixFilePermissions(dir, OWNER_ONLY);
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir)) {
            for (Path p : entries) Files.deleteIfExists(p);
        }
    }

    /** Owner of a file, not following a link. */
    static int uidOf(Path p) throws IOException {
        Object uid = Files.getAttribute(p, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        if (!(uid instanceof Integer)) throw new IOException("the owner of " + p + " cannot be read");
        return (Integer) uid;
    }

    /** The effective user id of this process (second field of Uid: in /proc/self/status). */
    public static int ownUid() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"), StandardCharsets.ISO_8859_1)) {
            if (line.startsWith("Uid:")) {
                String[] f = line.substring(4).trim().split("\\s+");
                if (f.length >= 2) {
                    try {
                        return Integer.parseInt(f[1]);
                    } catch (NumberFormatException e) {
                        break;
                    }
                }
            }
        }
        throw new IOException("the user id of this process cannot be read from /proc/self/status");
    }

    /** Removes the directory and what is in it; quietly, as at exit. */
    static void remove(Path dir) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir)) {
            for (Path p : entries) Files.deleteIfExists(p);
        } catch (IOException | RuntimeException e) {
            // gone already, or never made
        }
        try {
            Files.deleteIfExists(dir);
        } catch (IOException | RuntimeException e) {
            // the next VM with this process id takes it back
        }
    }
}
