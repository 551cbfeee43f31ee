package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.HeapDumpResult;
import com.sun.management.HotSpotDiagnosticMXBean;
import java.lang.management.ManagementFactory;
import java.nio.file.Path;

/**
 * HPROF heap dumps written by the VM through the HotSpotDiagnosticMXBean,
 * with the rules of a file the VM writes for a client (VmOutputFile): a
 * dump that fails, for a full disk or a read-only folder, leaves nothing
 * under the final name, and the VM's reason is the answer.
 */
public final class HeapDumps {
    private HeapDumps() {}

    public static final String SOURCE = "HOTSPOT_DIAGNOSTIC_MXBEAN";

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
        Path path = VmOutputFile.checked(file);
        long start = System.nanoTime();
        // The VM insists on the .hprof ending and on a path that does not exist yet.
        long bytes = VmOutputFile.write(path, "heap.hprof", "heap dump", temp -> bean.dumpHeap(temp.toString(), live));
        return new HeapDumpResult(path.toString(), bytes, live, System.nanoTime() - start, SOURCE);
    }
}
