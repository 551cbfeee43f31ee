package com.velmor.java.diagnostics.lumivane.agent.api;

import com.sun.management.HotSpotDiagnosticMXBean;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * HPROF heap dumps written by the VM through the HotSpotDiagnosticMXBean.
 *
 * The VM writes as the VM's user to a path a client named, so a path that is
 * a symbolic link or names anything but a regular file is refused before the
 * VM is asked. The VM writes into a folder of our own (0700) made beside the
 * path, under a name that no one else can reach, and the finished file, made
 * 0600, is renamed over the path: a dump that fails, for a full disk or a
 * read-only folder, leaves nothing under the final name, and the VM's reason
 * is the answer.
 */
public final class HeapDumps {
    private HeapDumps() {}

    public static final String SOURCE = "HOTSPOT_DIAGNOSTIC_MXBEAN";

    /** Whether this VM writes heap dumps through the HotSpotDiagnosticMXBean. */
    public static boolean offered() { return bean() != null; }

    private static HotSpotDiagnosticMXBean bean() {
        try {
            return ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
        } catch (IllegalArgumentException | LinkageError e) {
            return null;
        }
    }

    /**
     * Dumps the heap (a full collection first when {@code live}) into
     * {@code file}, an absolute path in the VM's file system.
     */
    public static HeapDumpResult dump(String file, boolean live) {
        HotSpotDiagnosticMXBean bean = bean();
        if (bean == null) throw new UnsupportedOperationException("this VM has no HotSpotDiagnosticMXBean to write a heap dump");
        Path path = Path.of(file);
        if (!path.isAbsolute()) throw new IllegalArgumentException("the heap dump's path is not absolute: " + file);
        path = path.normalize();
        Path folder = path.getParent();
        if (folder == null) throw new IllegalArgumentException("no folder for the heap dump in " + file);
        refuseUnlessRegularOrAbsent(path);
        Path own;
        try {
            own = Files.createTempDirectory(folder, ".lumivane-heapdump-",
                                            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (IOException e) {
            throw new IllegalStateException("cannot write into " + folder + ": " + reason(e));
        }
        // The VM insists on the .hprof ending and on a path that does not exist yet.
        Path temp = own.resolve("heap.hprof");
        try {
            long start = System.nanoTime();
            try {
                bean.dumpHeap(temp.toString(), live);
            } catch (IOException e) {
                throw new IllegalStateException("the VM could not write the heap dump: " + reason(e) + room(folder));
            }
            long nanos = System.nanoTime() - start;
            try {
                Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rw-------"));
                long bytes = Files.size(temp);
                // The check before the VM wrote is repeated: the path may have changed meanwhile.
                refuseUnlessRegularOrAbsent(path);
                Files.move(temp, path, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                return new HeapDumpResult(path.toString(), bytes, live, nanos, SOURCE);
            } catch (AtomicMoveNotSupportedException e) {
                throw new IllegalStateException("cannot rename the heap dump to " + path + ": " + reason(e));
            } catch (IOException e) {
                throw new IllegalStateException("cannot finish the heap dump " + path + ": " + reason(e));
            }
        } finally {
            try {
                Files.deleteIfExists(temp);
                Files.deleteIfExists(own);
            } catch (IOException e) {
                // Left behind only if the folder was changed under us; nothing of the VM's user is at risk.
            }
        }
    }

    private static void refuseUnlessRegularOrAbsent(Path path) {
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

    private static String reason(IOException e) {
        String m = e.getMessage();
        if (e instanceof java.nio.file.FileSystemException f && f.getReason() != null) m = f.getReason();
        return m == null ? e.getClass().getSimpleName() : m;
    }
}
