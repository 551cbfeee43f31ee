package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.engines.PlatformFigures;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadMXBeanSource;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsFigures;
import com.velmor.java.diagnostics.lumivane.agent.wire.PrometheusText;
import java.lang.management.ManagementFactory;
import java.util.List;

/**
 * The figures of the in-VM endpoint, read afresh at every scrape and kept
 * nowhere: thread states from the ThreadMXBean (one frame per thread), pools
 * and collectors from their MXBeans, the process's CPU time and virtual size
 * from the OperatingSystemMXBean, its resident size and the native memory
 * counters from the agent library, or on a VM without them the Native Memory
 * Tracking summary when the VM tracks its native memory. Each is one read of
 * the VM's own: a scrape costs little more than those reads.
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
        // The platform MXBeans' categories are left out: the pool and thread families carry their figures.
        Source source = counters.source();
        boolean own = source == Source.EXTENSION || source == Source.NATIVE_MEMORY_TRACKING;
        List<MemoryCategory> memory = own ? counters.categories().value().orElse(null) : null;
        return new MetricsFigures("the VM's ThreadMXBean", ThreadMXBeanSource.stateCounts(), processFigures(),
                                  PlatformFigures.memoryPools(), PlatformFigures.collectors(),
                                  source == Source.EXTENSION ? memory : null,
                                  source == Source.NATIVE_MEMORY_TRACKING ? memory : null, null, null);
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
