package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.engines.RunningLocks;
import com.velmor.java.diagnostics.lumivane.agent.metrics.BeanFamilies;
import com.velmor.java.diagnostics.lumivane.agent.metrics.JvmFamilies;
import com.velmor.java.diagnostics.lumivane.agent.metrics.LockFamilies;
import com.velmor.java.diagnostics.lumivane.agent.metrics.PoolAllocation;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsFigures;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.PrometheusText;
import java.util.List;
import java.util.function.Supplier;

/**
 * The figures of the in-VM endpoint, read afresh at every scrape and kept
 * nowhere: the standard JVM and process families from the platform MXBeans
 * ({@link JvmFamilies}), the resident size and the native memory counters
 * from the agent library, or on a VM without them the Native Memory Tracking
 * summary when the VM tracks its native memory, then the application's own
 * MBeans that the option metricsBeans names, and the lock waits by class
 * while the shared lock stream runs ({@link LockFamilies}). Each is one read of the VM's
 * own: a scrape costs little more than those reads.
 */
public final class ScrapeFigures {
    private final ProcessStats process;
    private final MemoryCounters counters;
    private final JvmFamilies jvm;
    private final Supplier<RunningLocks> locks;
    private volatile BeanFamilies beans;
    private PoolAllocation allocation;
    private boolean allocationAsked;

    public ScrapeFigures(ProcessStats process, MemoryCounters counters) { this(process, counters, () -> null); }

    /** @param locks the shared lock stream's running totals by class, null while it is off */
    public ScrapeFigures(ProcessStats process, MemoryCounters counters, Supplier<RunningLocks> locks) {
        this.locks = locks;
        this.process = process;
        this.counters = counters;
        this.jvm = new JvmFamilies(() -> {
            Long r = process.physicalMemory();
            return r == null ? -1 : r;
        }, this::allocation);
    }

    /** The application's MBeans to export from now on (null: none). */
    public void beans(BeanFamilies b) { beans = b; }

    /** The collections' listener, started at the first scrape: a VM never scraped carries none. */
    private synchronized PoolAllocation allocation() {
        if (!allocationAsked) {
            allocationAsked = true;
            try {
                allocation = PoolAllocation.start();
            } catch (RuntimeException | LinkageError e) {
                allocation = null;
            }
        }
        return allocation;
    }

    /** Native memory by category, the only part of {@link MetricsFigures} the in-VM endpoint fills. */
    public MetricsFigures read() {
        // The platform MXBeans' categories are left out: the standard families carry their figures.
        Source source = counters.source();
        boolean own = source == Source.EXTENSION || source == Source.NATIVE_MEMORY_TRACKING;
        List<MemoryCategory> memory = own ? counters.categories().value().orElse(null) : null;
        return new MetricsFigures(null, null, null, null, null, source == Source.EXTENSION ? memory : null,
                                  source == Source.NATIVE_MEMORY_TRACKING ? memory : null, null, null);
    }

    /** One scrape's text in the text format 0.0.4. */
    public String text() { return text(false); }

    /** One scrape's text, in OpenMetrics or the text format. */
    public String text(boolean openMetrics) {
        long start = System.nanoTime();
        MetricsWriter w = new MetricsWriter(openMetrics);
        jvm.write(w);
        PrometheusText.write(read(), w);
        BeanFamilies b = beans;
        if (b != null) b.write(w);
        LockFamilies.write(locks.get(), w);
        w.family("lumivane_scrape_duration_seconds", "gauge", "seconds", "Time the agent took to read and write this scrape's figures")
         .sample("lumivane_scrape_duration_seconds", (System.nanoTime() - start) / 1e9);
        return w.finish();
    }
}
