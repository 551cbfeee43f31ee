package com.velmor.java.diagnostics.lumivane.agent.api;

import java.io.IOException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * A file the VM writes for a client (a heap dump, a raw recording) at a path
 * the client named. A path that is a symbolic link or names anything but a
 * regular file is refused before the VM is asked. The VM writes into a folder
 * of our own (0700) made beside the path, where no one else can reach the
 * file; the finished file, made 0600, is renamed over the path, so a write
 * that fails leaves nothing under the final name.
 */
final class VmOutputFile {
    /** What the VM does with the temporary path. */
    interface Writer {
        void writeTo(Path temp) throws IOException;
    }

    private VmOutputFile() {}

    /** The absolute, normalized path, refused when it cannot be written as above. */
    static Path checked(String file) {
        Path path = Path.of(file);
        if (!path.isAbsolute()) throw new IllegalArgumentException("not an absolute path: " + file);
        path = path.normalize();
        if (path.getParent() == null) throw new IllegalArgumentException("no folder in " + file);
        refuseUnlessRegularOrAbsent(path);
        return path;
    }

    /**
     * Has {@code w} write a temporary file named {@code tempName} (the VM may
     * insist on an ending) beside {@code path}, then puts it in place;
     * answers its size. IllegalStateException with the reason when it fails;
     * {@code what} names the file in that reason.
     */
    static long write(Path path, String tempName, String what, Writer w) {
        Path folder = path.getParent();
        Path own;
        try {
            own = Files.createTempDirectory(folder, ".lumivane-",
                                            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw new IllegalStateException("cannot write into " + folder + ": " + reason(e));
        }
        Path temp = own.resolve(tempName);
        try {
            try {
                w.writeTo(temp);
            } catch (IOException e) {
                throw new IllegalStateException("the VM could not write the " + what + ": " + reason(e) + room(folder));
            }
            try {
                Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rw-------"));
                long bytes = Files.size(temp);
                // The path may have changed while the VM wrote.
                refuseUnlessRegularOrAbsent(path);
                Files.move(temp, path, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                return bytes;
            } catch (IOException e) {
                throw new IllegalStateException("cannot put the " + what + " in place at " + path + ": " + reason(e));
            }
        } finally {
            try {
                Files.deleteIfExists(temp);
                Files.deleteIfExists(own);
            } catch (IOException e) {
                // Left behind only if someone changed our folder; it holds nothing of anyone else's.
            }
        }
    }

    static void refuseUnlessRegularOrAbsent(Path path) {
        BasicFileAttributes a;
        try {
            a = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return;
        } catch (IOException e) {
            throw new IllegalStateException("cannot check " + path + ": " + reason(e));
        }
        if (a.isSymbolicLink()) throw new IllegalArgumentException("will not write to " + path + ": it is a symbolic link");
        if (!a.isRegularFile()) {
            throw new IllegalArgumentException("will not write to " + path + ": it is "
                                               + (a.isDirectory() ? "a directory" : "not a regular file"));
        }
    }

    private static String room(Path folder) {
        try {
            return " (" + Files.getFileStore(folder).getUsableSpace() / (1024 * 1024) + " MiB free in " + folder + ")";
        } catch (IOException e) {
            return "";
        }
    }

    static String reason(IOException e) {
        String m = e.getMessage();
        if (e instanceof FileSystemException f && f.getReason() != null) m = f.getReason();
        return m == null ? e.getClass().getSimpleName() : m;
    }
}
