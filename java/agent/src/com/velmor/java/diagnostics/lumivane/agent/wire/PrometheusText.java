package com.velmor.java.diagnostics.lumivane.agent.wire;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The agent's own families, those that no standard JVM family carries, under
 * the lumivane_ prefix with the base unit in the name and counters ending in
 * _total: whether the target answers (serve's endpoint), the process's
 * private memory, native memory by category (the vendor extension's counters,
 * or the VM's Native Memory Tracking summary), the contended monitor entries
 * while lock sampling is on. Both the client's server and the in-VM endpoint
 * write through here, so the two expose the same names.
 */
public final class PrometheusText {
    /** The Content-Type of the text format. */
    public static final String CONTENT_TYPE = MetricsWriter.TEXT_TYPE;

    private final MetricsWriter out;

    private PrometheusText(MetricsWriter out) { this.out = out; }

    /** The families of {@code f} alone, in the text format. */
    public static String render(MetricsFigures f) {
        MetricsWriter w = new MetricsWriter(false);
        write(f, w);
        return w.finish();
    }

    /** The families of {@code f}, added to {@code w}. */
    public static void write(MetricsFigures f, MetricsWriter w) { new PrometheusText(w).write(f); }

    private void write(MetricsFigures f) {
        if (f.targetUp() != null) {
            family("lumivane_target_up", "gauge", null, "1 while the target VM answers the agent's calls, 0 once it stopped or exited");
            out.sample("lumivane_target_up", f.targetUp() ? 1 : 0);
        }
        ProcessFigures p = f.process();
        if (p != null) {
            gauge("lumivane_process_private_memory_bytes", "Private memory of the VM's process (virtual less shared)",
                  p.privateMemoryBytes());
        }
        if (f.nativeMemory() != null && !f.nativeMemory().isEmpty()) {
            family("lumivane_native_memory_counter", "gauge", null,
                   "The VM's native memory counters by category, counters 1 to 4 as the VM keeps them");
            Set<String> seen = new HashSet<>();
            int i = 0;
            for (MemoryCategory c : f.nativeMemory()) {
                // Two categories of one name would be one series twice.
                String name = seen.add(c.name()) ? c.name() : c.name() + " #" + i;
                long[] v = {c.counter1(), c.counter2(), c.counter3(), c.counter4()};
                for (int k = 0; k < v.length; k++) {
                    out.sample("lumivane_native_memory_counter", v[k], "category", name, "counter", Integer.toString(k + 1));
                }
                i++;
            }
        }
        if (f.nativeMemoryTracking() != null && !f.nativeMemoryTracking().isEmpty()) {
            String source = Source.NATIVE_MEMORY_TRACKING.text();
            tracked("lumivane_native_memory_reserved_bytes", "Reserved bytes of a native memory category, from " + source
                    + "; the categories add up to the VM's total", f.nativeMemoryTracking(), false);
            tracked("lumivane_native_memory_committed_bytes", "Committed bytes of a native memory category, from " + source
                    + "; the categories add up to the VM's total", f.nativeMemoryTracking(), true);
        }
        if (f.lockContentions() != null) {
            family("lumivane_lock_contentions_total", "counter", null, "Contended monitor entries since lock sampling was switched on");
            out.sample("lumivane_lock_contentions_total", f.lockContentions());
        }
    }

    // The summary's categories lie under its "Total" root, which is left out: summed, the series give it.
    private void tracked(String name, String help, List<MemoryCategory> categories, boolean committed) {
        family(name, "gauge", "bytes", help);
        Set<String> seen = new HashSet<>();
        for (int i = 0; i < categories.size(); i++) {
            MemoryCategory c = categories.get(i);
            if (c.link1() < 0) continue;
            long v = committed ? c.counter2() : c.counter1();
            if (v < 0) continue;
            String label = seen.add(c.name()) ? c.name() : c.name() + " #" + i;
            out.sample(name, v, "category", label);
        }
    }

    private void gauge(String name, String help, Long value) {
        if (value == null) return;
        family(name, "gauge", "bytes", help);
        out.sample(name, value);
    }

    private void family(String name, String type, String unit, String help) { out.family(name, type, unit, help); }

    /** A label value: backslash, double quote and line feed escaped. */
    static String escapeLabel(String s) { return MetricsWriter.escapeLabel(s); }
}
