package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCounters;
import com.velmor.java.diagnostics.lumivane.agent.api.PlatformFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessStats;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadMXBeanSource;

/**
 * The figures of the in-VM endpoint, read afresh at every scrape and kept
 * nowhere: thread states from the ThreadMXBean (one frame per thread), pools
 * and collectors from their MXBeans, process figures and native memory
 * counters from the agent library.
 */
public final class ScrapeFigures {
    private final ProcessStats process;
    private final MemoryCounters counters;

    public ScrapeFigures(ProcessStats process, MemoryCounters counters) {
        this.process = process;
        this.counters = counters;
    }

    public MetricsFigures read() {
        return new MetricsFigures("the VM's ThreadMXBean", ThreadMXBeanSource.stateCounts(), process.figures(),
                                  PlatformFigures.memoryPools(), PlatformFigures.collectors(),
                                  counters.offered() ? counters.categories().value().orElse(null) : null, null, null);
    }

    /** One scrape's text. */
    public String text() { return PrometheusText.render(read()); }
}
