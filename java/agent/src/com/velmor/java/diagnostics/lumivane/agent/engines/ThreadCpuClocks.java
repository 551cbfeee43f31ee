package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadCpu;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.List;

/**
 * Readings of the CPU time of the VM and its threads: the ThreadMXBean's
 * per-thread CPU clocks (no safepoint) and the OperatingSystemMXBean's
 * process CPU time.
 */
public final class ThreadCpuClocks {
    private ThreadCpuClocks() {}

    /** A reading now; UnsupportedOperationException where the VM does not measure thread CPU time. */
    public static CpuReading now() {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        if (!bean.isThreadCpuTimeSupported()) {
            throw new UnsupportedOperationException("this VM does not measure the CPU time of its threads");
        }
        if (!bean.isThreadCpuTimeEnabled()) {
            throw new UnsupportedOperationException("thread CPU time measurement is switched off in this VM"
                                                    + " (ThreadMXBean.setThreadCpuTimeEnabled)");
        }
        long[] ids = bean.getAllThreadIds();
        List<ThreadCpu> out = new ArrayList<>(ids.length);
        java.lang.management.ThreadInfo[] infos = bean.getThreadInfo(ids, 0);
        for (int k = 0; k < ids.length; k++) {
            if (infos[k] == null) continue;  // ended since the id list was taken
            long cpu = bean.getThreadCpuTime(ids[k]);
            if (cpu < 0) continue;
            out.add(new ThreadCpu(ids[k], infos[k].getThreadName(), cpu, bean.getThreadUserTime(ids[k])));
        }
        return new CpuReading(System.nanoTime(), processCpuNanos(), Runtime.getRuntime().availableProcessors(), out);
    }

    /** The process's CPU time, or -1 where the VM runs without the jdk.management module that gives it. */
    private static long processCpuNanos() {
        try {
            if (ManagementFactory.getOperatingSystemMXBean() instanceof com.sun.management.OperatingSystemMXBean os) {
                return os.getProcessCpuTime();
            }
        } catch (LinkageError noModule) {
            // --limit-modules without jdk.management: the threads' clocks are still there
        }
        return -1;
    }
}
