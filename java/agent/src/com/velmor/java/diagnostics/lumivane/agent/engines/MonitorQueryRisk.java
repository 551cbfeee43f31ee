package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.sun.management.HotSpotDiagnosticMXBean;
import java.lang.management.ManagementFactory;

/**
 * Whether asking JVMTI for the monitors of running threads endangers this VM.
 *
 * On HotSpot 17 and 25 with C2's escape analysis on (the default), the
 * per-thread monitor queries (GetOwnedMonitorInfo) first undo lock
 * elimination in the queried thread's compiled frames. Under thread churn
 * that repair has been seen to crash the VM (SIGSEGV in
 * compiledVFrame::monitors under EscapeBarrier::deoptimize_objects) and to
 * leave an application thread throwing IllegalMonitorStateException in a
 * loop, so that the VM never exits: about one run in thirty of the churn
 * fixture, never with -XX:-DoEscapeAnalysis nor through the ThreadMXBean,
 * whose dump repairs every thread at once at a safepoint.
 */
public final class MonitorQueryRisk {
    private MonitorQueryRisk() {}

    /** Why the library's thread report should not be the default here, or null when nothing speaks against it. */
    public static String onThisVm() {
        String vm = System.getProperty("java.vm.name", "");
        if (!vm.contains("HotSpot") && !vm.contains("OpenJDK")) return null;
        try {
            HotSpotDiagnosticMXBean hs = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
            if (hs == null || !"true".equals(hs.getVMOption("DoEscapeAnalysis").getValue())) return null;
        } catch (RuntimeException | LinkageError e) {
            // No such flag (no C2 in this VM): no lock elimination to undo.
            return null;
        }
        return "HotSpot's per-thread monitor queries can crash this VM while escape analysis is on"
               + " (-XX:+DoEscapeAnalysis)";
    }
}
