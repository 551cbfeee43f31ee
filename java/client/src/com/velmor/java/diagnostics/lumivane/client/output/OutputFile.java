package com.velmor.java.diagnostics.lumivane.client.output;

import com.velmor.java.diagnostics.lumivane.agent.wire.FileKind;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;

/**
 * A file the client writes with data taken from the target VM (trace --out).
 *
 * <p>The client may run as root and the path comes from a command line, so it
 * writes only a new file or a regular one: a path that names a directory, a
 * device, a FIFO, a socket or a symbolic link is refused before anything is
 * asked of the target. The data goes to a temporary file with a short name
 * beside the path (so a name up to the file system's limit works), is forced
 * to disk and then renamed over the path, so a failed run leaves the old file
 * or nothing. A replaced file keeps its permission bits, and its owner and
 * group where the user may give them; a new file is readable and writable by
 * its owner only (0600), as it holds the target's data.
 */
public final class OutputFile {
    /** Fills the file. */
    public interface Content {
        void writeTo(OutputStream os) throws IOException;
    }

    /** The absolute path written. */
    public final Path path;

    private OutputFile(Path path) { this.path = path; }

    /**
     * Checks a path the user named; refuses (exit 2) what is neither absent
     * nor a regular file, a missing directory, or a name the file system
     * cannot hold.
     */
    public static OutputFile of(Path given) {
        Path file = given.toAbsolutePath().normalize();
        try {
            String kind = kindIfNotRegular(file);
            if (kind != null) throw new CliException(Exit.USAGE, "will not write to " + file + ": it is " + kind + ", not a regular file");
        } catch (FileSystemException e) {
            throw new CliException(Exit.USAGE, "cannot write " + file + ": " + reason(e), e);
        } catch (IOException e) {
            throw new CliException(Exit.USAGE, "cannot write " + file + ": " + e.getMessage(), e);
        }
        Path parent = file.getParent();
        if (parent == null || !Files.isDirectory(parent)) throw new CliException(Exit.USAGE, "no such directory: " + parent);
        return new OutputFile(file);
    }

    /**
     * Writes the content under a temporary name beside the path and puts it
     * in the path's place. Throws, leaving the path as it was and no
     * temporary file, when the content fails or when something other than a
     * regular file has taken the path meanwhile.
     */
    public void write(Content content) throws IOException {
        // Files.createTempFile creates the file 0600, with O_EXCL.
        Path temp = Files.createTempFile(path.getParent(), ".lumivane-", ".tmp");
        try {
            try (FileChannel ch = FileChannel.open(temp, StandardOpenOption.WRITE)) {
                OutputStream os = Channels.newOutputStream(ch);
                content.writeTo(os);
                os.flush();
                ch.force(true);
            }
            String kind = kindIfNotRegular(path);
            if (kind != null) throw new IOException(path + " is " + kind + " now, not a regular file");
            keepAttributesOf(path, temp);
            // rename(2): replaces a file whole and never a directory.
            Files.move(temp, path, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(temp);
        }
    }

    /** What is at p when it is something other than a regular file; null for a regular file or nothing. */
    static String kindIfNotRegular(Path p) throws IOException {
        int mode;
        try {
            mode = (Integer) Files.getAttribute(p, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return null;
        }
        return FileKind.ofMode(mode);
    }

    /** Gives the new file the permission bits, owner and group of the regular file it replaces, as far as allowed. */
    private static void keepAttributesOf(Path old, Path fresh) throws IOException {
        PosixFileAttributes a;
        try {
            a = Files.readAttributes(old, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return;
        }
        PosixFileAttributeView view = Files.getFileAttributeView(fresh, PosixFileAttributeView.class);
        try {
            view.setOwner(a.owner());
        } catch (IOException e) {
            // Only root may give a file away; it stays the user's.
        }
        try {
            view.setGroup(a.group());
        } catch (IOException e) {
            // Only a group the user belongs to can be given.
        }
        view.setPermissions(a.permissions());
    }

    /** The system's reason of a failed file call, without the path repeated. */
    private static String reason(FileSystemException e) {
        return e.getReason() != null ? e.getReason() : e.getClass().getSimpleName();
    }
}
