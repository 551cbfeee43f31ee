package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.wire.FileKind;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Set;

/**
 * A file that this VM writes for us (a recording, a log): the VM only ever
 * opens a file that we created ourselves a moment before, so that no FIFO,
 * device or link planted at the path can freeze the VM or turn its writes
 * onto another file.
 *
 * <p>The rules, checked here inside the VM's own file system:
 * <ul>
 * <li>the path is absolute, and what is there now is nothing or a regular
 *     file (looked at with lstat, never opened);
 * <li>its folder is ours or root's, and nobody else may write into it or it
 *     is sticky (as /tmp), where nobody else may remove or replace our entries;
 * <li>{@link #direct}: a path where nothing is yet is created with
 *     O_CREAT|O_EXCL|O_NOFOLLOW, 0600, and the VM writes it in place;
 * <li>{@link #staged}: the VM writes a file created the same way in a new
 *     private folder (0700) beside the path, and {@link #commit} renames it
 *     over the path at the end (rename(2) replaces whatever entry is there and
 *     opens nothing), so the path holds the old file or the whole new one.
 * </ul>
 * Every file made here is 0600: it holds the VM's data.
 */
public final class VmOutputFile {
    static final Set<PosixFilePermission> OWNER_RW = PosixFilePermissions.fromString("rw-------");
    static final FileAttribute<Set<PosixFilePermission>> PRIVATE_FILE = PosixFilePermissions.asFileAttribute(OWNER_RW);
    static final FileAttribute<Set<PosixFilePermission>> PRIVATE_FOLDER =
        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));

    /** The path that was named. */
    public final Path path;
    /** The file the VM is to open: the path itself, or the staged file. */
    public final Path vmFile;
    private final Path privateFolder;

    private VmOutputFile(Path path, Path vmFile, Path privateFolder) {
        this.path = path;
        this.vmFile = vmFile;
        this.privateFolder = privateFolder;
    }

    /** Whether the VM writes a staged file that {@link #commit} puts in place. */
    public boolean isStaged() { return privateFolder != null; }

    /**
     * A new file created at the path when nothing is there (the VM writes it
     * in place, readable while it grows), else a staged one beside the
     * existing regular file.
     */
    public static Outcome<VmOutputFile> direct(String what, String path) {
        Outcome<Path> p = checked(what, path);
        if (!p.isOk()) return p.map(x -> null);
        Path file = p.orThrow();
        if (Files.exists(file, LinkOption.NOFOLLOW_LINKS)) return staged(what, path);
        try {
            create(file);
            return Outcome.ok(new VmOutputFile(file, file, null));
        } catch (FileAlreadyExistsException raced) {
            return staged(what, path);
        } catch (IOException | RuntimeException e) {
            return Outcome.failed("cannot create " + what + " " + file + ": " + reason(e));
        }
    }

    /** A file in a new private folder beside the path, renamed over it by {@link #commit}. */
    public static Outcome<VmOutputFile> staged(String what, String path) {
        return staged(what, path, null);
    }

    /**
     * The same in a new private folder of that name (null: a name of its
     * own), so that whoever named it can find it again (see StagingFolder).
     */
    public static Outcome<VmOutputFile> staged(String what, String path, String folderName) {
        Outcome<Path> p = checked(what, path);
        if (!p.isOk()) return p.map(x -> null);
        Path file = p.orThrow();
        Path folder = null;
        try {
            // Both make a new folder (mkdir, never an existing one) with 0700.
            folder = folderName == null ? Files.createTempDirectory(file.getParent(), ".lumivane-")
                                        : Files.createDirectory(file.getParent().resolve(folderName), PRIVATE_FOLDER);
            Path inside = folder.resolve(file.getFileName());
            create(inside);
            return Outcome.ok(new VmOutputFile(file, inside, folder));
        } catch (IOException | RuntimeException e) {
            removeFolder(folder);
            return Outcome.failed("cannot create " + what + " beside " + file + ": " + reason(e));
        }
    }

    /**
     * Puts the staged file in the path's place and removes the private
     * folder; answers the bytes written. A direct file is left as it is.
     */
    public Outcome<Long> commit() {
        try {
            if (privateFolder != null) {
                Files.move(vmFile, path, StandardCopyOption.ATOMIC_MOVE);
                removeFolder(privateFolder);
            }
            return Outcome.ok(Files.size(path));
        } catch (AtomicMoveNotSupportedException e) {
            return Outcome.failed("cannot put " + vmFile + " at " + path + ": not on the same file system");
        } catch (IOException | RuntimeException e) {
            return Outcome.failed("cannot put " + vmFile + " at " + path + " (it stays where it is): " + reason(e));
        }
    }

    /** Removes what was made here: the staged file and its folder, or a direct file (it held no data yet). */
    public void abandon() {
        if (privateFolder != null) {
            removeFolder(privateFolder);
        } else {
            try {
                Files.deleteIfExists(vmFile);
            } catch (IOException | RuntimeException ignored) {
                // the user's folder; nothing more to do about it
            }
        }
    }

    /** The path made absolute, with nothing at it but possibly a regular file, in a folder fit to hold our file. */
    public static Outcome<Path> checked(String what, String path) {
        if (path == null || path.isEmpty()) return Outcome.failed("no file named for " + what);
        Path file;
        try {
            file = Path.of(path);
        } catch (RuntimeException e) {
            return Outcome.failed("cannot name " + what + " " + path + ": " + e.getMessage());
        }
        if (!file.isAbsolute()) return Outcome.failed(what + " must be an absolute path: " + path);
        file = file.normalize();
        if (file.getParent() == null) return Outcome.failed("will not write to " + file + ": it is a directory, not a regular file");
        String kind = kindIfNotRegular(file);
        if (kind != null) return Outcome.failed("will not write to " + file + ": it is " + kind + ", not a regular file");
        Path folder = file.getParent();
        try {
            Path real = folder.toRealPath();
            int mode = (Integer) Files.getAttribute(real, "unix:mode");
            int owner = (Integer) Files.getAttribute(real, "unix:uid");
            boolean sticky = (mode & 01000) != 0;
            boolean othersWrite = (mode & 0022) != 0;
            if (othersWrite && !sticky) {
                return Outcome.failed("will not write to " + file + ": its folder " + folder + " is writable by others ("
                                      + String.format("%04o", mode & 07777) + ") and not sticky, so the file could be replaced");
            }
            if (owner != 0 && owner != ownUid()) {
                return Outcome.failed("will not write to " + file + ": its folder " + folder + " belongs to uid " + owner
                                      + ", who could replace the file");
            }
            return Outcome.ok(real.resolve(file.getFileName()));
        } catch (NoSuchFileException e) {
            return Outcome.failed("no such directory: " + folder);
        } catch (IOException | RuntimeException e) {
            return Outcome.failed("cannot write " + file + ": " + reason(e));
        }
    }

    /** What is at p when it is something other than a regular file (lstat: it is never opened); null for a file or nothing. */
    static String kindIfNotRegular(Path p) {
        int mode;
        try {
            mode = (Integer) Files.getAttribute(p, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return null;
        } catch (IOException | RuntimeException e) {
            return "unreadable (" + reason(e) + ")";
        }
        return FileKind.ofMode(mode);
    }

    // O_CREAT|O_EXCL (which also refuses a link at the name), 0600 whatever the umask adds.
    private static void create(Path file) throws IOException {
        Set<OpenOption> how = Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        FileChannel.open(file, how, PRIVATE_FILE).close();
        Files.setPosixFilePermissions(file, OWNER_RW);
    }

    private static void removeFolder(Path folder) {
        if (folder == null) return;
        try {
            try (DirectoryStream<Path> in = Files.newDirectoryStream(folder)) {
                for (Path p : in) Files.deleteIfExists(p);
            }
            Files.deleteIfExists(folder);
        } catch (IOException | RuntimeException ignored) {
            // our own private folder; what cannot be removed stays there
        }
    }

    private static int ownUid() {
        try {
            return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        } catch (IOException | RuntimeException e) {
            return -1;
        }
    }

    private static String reason(Exception e) {
        if (e instanceof java.nio.file.FileSystemException f && f.getReason() != null) return f.getReason();
        return e.getMessage() != null ? e.getMessage() : e.getClass().getSimpleName();
    }
}
