package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCounters;
import com.velmor.java.diagnostics.lumivane.agent.api.PlatformFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessStats;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadMXBeanSource;
import java.lang.management.ManagementFactory;

/**
 * The figures of the in-VM endpoint, read afresh at every scrape and kept
 * nowhere: thread states from the ThreadMXBean (one frame per thread), pools
 * and collectors from their MXBeans, the process's CPU time and virtual size
 * from the OperatingSystemMXBean, its resident size and the native memory
 * counters from the agent library. Each is one read of the VM's own: a scrape
 * costs little more than those reads.
 */
public final class ScrapeFigures {
    private static final boolean HAS_JDK_MANAGEMENT = ModuleLayer.boot().findModule("jdk.management").isPresent();

    private final ProcessStats process;
    private final MemoryCounters counters;

    public ScrapeFigures(ProcessStats process, MemoryCounters counters) {
        this.process = process;
        this.counters = counters;
    }

    public MetricsFigures read() {
        return new MetricsFigures("the VM's ThreadMXBean", ThreadMXBeanSource.stateCounts(), processFigures(),
                                  PlatformFigures.memoryPools(), PlatformFigures.collectors(),
                                  counters.offered() ? counters.categories().value().orElse(null) : null, null, null);
    }

    private ProcessFigures processFigures() {
        java.lang.management.OperatingSystemMXBean os = ManagementFactory.getOperatingSystemMXBean();
        Long cpu = null;
        Long virtual = null;
        // The platform's own bean has no process figures; the JDK's extension of it has (module jdk.management).
        if (HAS_JDK_MANAGEMENT && os instanceof com.sun.management.OperatingSystemMXBean) {
            com.sun.management.OperatingSystemMXBean ext = (com.sun.management.OperatingSystemMXBean) os;
            long c = ext.getProcessCpuTime();
            long v = ext.getCommittedVirtualMemorySize();
            cpu = c < 0 ? null : c;
            virtual = v < 0 ? null : v;
        }
        return new ProcessFigures(cpu, null, virtual, null, process.physicalMemory());
    }

    /** One scrape's text. */
    public String text() { return PrometheusText.render(read()); }
}
