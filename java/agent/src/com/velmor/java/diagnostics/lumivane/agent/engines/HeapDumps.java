package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.sun.management.HotSpotDiagnosticMXBean;
import com.velmor.java.diagnostics.lumivane.agent.api.HeapDumpResult;
import com.velmor.java.diagnostics.lumivane.agent.wire.StagingFolder;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.function.BooleanSupplier;

/**
 * HPROF heap dumps written by the VM through the HotSpotDiagnosticMXBean,
 * staged by the rules of a file the VM writes for us (VmOutputFile): the VM
 * writes in a private folder (0700) beside the path and the finished dump
 * is renamed over it, so a dump that fails, for a full disk or a read-only
 * folder, leaves nothing under the final name, and the VM's reason is the
 * answer. dumpHeap creates its file itself (it refuses one that exists) and
 * wants a .hprof name, so it gets a name of that ending in our private
 * folder, where nothing else can be planted.
 */
public final class HeapDumps {
    private HeapDumps() {}

    public static final String SOURCE = "HOTSPOT_DIAGNOSTIC_MXBEAN";
    static final String WHAT = "the heap dump";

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
        return dump(file, live, "", NO_CALLER);
    }

    /**
     * The same, staged in the folder {@link StagingFolder#name} of {@code id}
     * (empty: a folder of its own name) so that the client can remove it
     * should this VM be killed meanwhile. A dump whose client went away
     * ({@code callerGone}: an interrupted client) or whose VM began to exit
     * before it was complete is removed, not put at the path.
     */
    public static HeapDumpResult dump(String file, boolean live, String id, BooleanSupplier callerGone) {
        if (!id.isEmpty() && !StagingFolder.isId(id)) {
            throw new IllegalArgumentException("a heap dump's id is at most 64 letters, digits and '-'");
        }
        HotSpotDiagnosticMXBean bean = bean();
        if (bean == null) throw new UnsupportedOperationException("this VM has no HotSpotDiagnosticMXBean to write a heap dump");
        VmOutputFile out = VmOutputFile.staged(WHAT, file, id.isEmpty() ? null : StagingFolder.name(id)).orThrow();
        String shortBy = roomShortBy(out.path.getParent());
        if (shortBy != null) {
            out.abandon();
            throw new IllegalStateException(shortBy);
        }
        Exit exit = new Exit(out);
        Thread hook = new Thread(exit, "Lumivane heap dump removal");
        boolean done = false;
        try {
            Runtime.getRuntime().addShutdownHook(hook);
            Path mine = out.vmFile.resolveSibling(".heap.hprof");
            if (callerGone.getAsBoolean()) throw new IllegalStateException(WHAT + " was abandoned: its client went away");
            long start = System.nanoTime();
            try {
                bean.dumpHeap(mine.toString(), live);
            } catch (IOException e) {
                if (exit.began()) throw untilTheVmEnds();  // the exit took the files from under the VM
                throw new IllegalStateException("the VM could not write the heap dump: " + e.getMessage() + room(out.path));
            }
            long nanos = System.nanoTime() - start;
            // Put in place only when someone is there to be told, and before the VM's exit takes the folder.
            synchronized (exit) {
                if (!exit.began) {
                    if (callerGone.getAsBoolean()) throw new IllegalStateException(WHAT + " was abandoned: its client went away");
                    try {
                        Files.setPosixFilePermissions(mine, PosixFilePermissions.fromString("rw-------"));
                        Files.move(mine, out.vmFile, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
                    } catch (IOException e) {
                        throw new IllegalStateException("cannot finish the heap dump " + out.path + ": " + e.getMessage());
                    }
                    long bytes = out.commit().orThrow();
                    done = true;
                    return new HeapDumpResult(out.path.toString(), bytes, live, nanos, SOURCE);
                }
            }
            out.abandon();
            throw untilTheVmEnds();
        } finally {
            if (!done) out.abandon();
            try {
                Runtime.getRuntime().removeShutdownHook(hook);
            } catch (IllegalStateException exiting) {
                // the hook runs or has run: it removes the same folder
            }
        }
    }

    /**
     * A dump that the VM's exit abandoned answers nothing: its client learns
     * of it as of any VM that goes away meanwhile, from the channel's end,
     * rather than in a race between this answer and the channel's closing.
     */
    private static IllegalStateException untilTheVmEnds() {
        for (;;) {
            try {
                Thread.sleep(60_000);
            } catch (InterruptedException e) {
                // the VM is exiting all the same
            }
        }
    }

    /** No channel call: a JMX client, whose going away nobody sees. */
    private static final BooleanSupplier NO_CALLER = new BooleanSupplier() {
        @Override public boolean getAsBoolean() { return Thread.currentThread().isInterrupted(); }
    };

    /**
     * The VM's exit during a dump (System.exit, SIGTERM): the staged dump is
     * removed, unless it was put in place already (the lock orders the two).
     * A class, not a lambda: a VM's first lambda of a call site is spun at run time.
     */
    private static final class Exit implements Runnable {
        private final VmOutputFile out;
        boolean began;

        Exit(VmOutputFile out) { this.out = out; }

        synchronized boolean began() { return began; }

        @Override public void run() {
            synchronized (this) {
                began = true;
            }
            out.abandon();
        }
    }

    /**
     * Why the folder cannot take a dump, or null. A dump that fills a disk
     * fails only once the disk is full, and meanwhile the VM's other writers
     * on it fail too (JFR ends the VM when its repository shares it), so the
     * room is asked for first: an HPROF file of the heap in use and half as
     * much again (its records outweigh small objects' headers), with
     * JfrRoom's margin kept free.
     */
    static String roomShortBy(Path folder) {
        long used = ManagementFactory.getMemoryMXBean().getHeapMemoryUsage().getUsed();
        long need = used + used / 2 + JfrRoom.MARGIN_BYTES;
        long free;
        try {
            free = Files.getFileStore(folder).getUsableSpace();
        } catch (IOException | RuntimeException e) {
            return null;  // the VM's own answer will say what is wrong with the folder
        }
        if (free >= need) return null;
        return "not enough disk room for " + WHAT + ": " + JfrRoom.mb(free) + " free in " + folder + ", about "
               + JfrRoom.mb(need) + " wanted (the heap in use and half as much again, and " + JfrRoom.mb(JfrRoom.MARGIN_BYTES)
               + " kept free for the VM's other writers)";
    }

    private static String room(Path path) {
        try {
            return " (" + Files.getFileStore(path.getParent()).getUsableSpace() / (1024 * 1024) + " MiB free in "
                   + path.getParent() + ")";
        } catch (IOException | RuntimeException e) {
            return "";
        }
    }
}
