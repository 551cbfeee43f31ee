package com.velmor.java.diagnostics.lumivane.agent.wire;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The figures in the Prometheus text exposition format, version 0.0.4: one
 * HELP and one TYPE line per family, names with the lumivane_ prefix and the
 * base unit, counters ending in _total. Both the client's server and the
 * in-VM endpoint write through here, so the two expose the same names.
 */
public final class PrometheusText {
    /** The Content-Type of the format. */
    public static final String CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

    private final StringBuilder out = new StringBuilder(4096);

    private PrometheusText() {}

    public static String render(MetricsFigures f) {
        PrometheusText t = new PrometheusText();
        t.write(f);
        return t.out.toString();
    }

    private void write(MetricsFigures f) {
        if (f.targetUp() != null) {
            family("lumivane_target_up", "gauge", "1 while the target VM answers the agent's calls, 0 once it stopped or exited");
            sample("lumivane_target_up", null, null, f.targetUp() ? 1 : 0);
        }
        ProcessFigures p = f.process();
        if (p != null) {
            if (p.cpuTimeNanos() != null) {
                family("lumivane_process_cpu_seconds_total", "counter",
                       "CPU time of the VM's process, user and system");
                sample("lumivane_process_cpu_seconds_total", null, null, p.cpuTimeNanos() / 1e9);
            }
            gauge("lumivane_process_resident_memory_bytes", "Resident (physical) memory of the VM's process", p.physicalMemoryBytes());
            gauge("lumivane_process_virtual_memory_bytes", "Virtual memory of the VM's process", p.virtualMemoryBytes());
            gauge("lumivane_process_private_memory_bytes", "Private memory of the VM's process (virtual less shared)",
                  p.privateMemoryBytes());
        }
        if (f.pools() != null && !f.pools().isEmpty()) {
            pools("lumivane_memory_pool_used_bytes", "Used bytes of a memory pool (the VM's MemoryPoolMXBean)", f.pools(), 0);
            pools("lumivane_memory_pool_committed_bytes", "Committed bytes of a memory pool (the VM's MemoryPoolMXBean)", f.pools(), 1);
            boolean anyMax = false;
            for (MemoryPoolFigures m : f.pools()) anyMax |= m.maxBytes() >= 0;
            if (anyMax) pools("lumivane_memory_pool_max_bytes", "Maximum bytes of a memory pool that has one", f.pools(), 2);
        }
        if (f.collectors() != null && !f.collectors().isEmpty()) {
            family("lumivane_gc_collections_total", "counter", "Collections of a garbage collector (the VM's GarbageCollectorMXBean)");
            for (CollectorFigures c : f.collectors()) {
                if (c.collections() >= 0) sample("lumivane_gc_collections_total", "collector", c.name(), c.collections());
            }
            family("lumivane_gc_collection_seconds_total", "counter",
                   "Accumulated elapsed time of a garbage collector's collections, the pause time of a stop-the-world"
                   + " collector (the VM's GarbageCollectorMXBean)");
            for (CollectorFigures c : f.collectors()) {
                if (c.collectionMillis() >= 0) sample("lumivane_gc_collection_seconds_total", "collector", c.name(), c.collectionMillis() / 1e3);
            }
        }
        if (f.threadStates() != null) {
            family("lumivane_threads", "gauge", "Live threads by state (" + f.threadSource() + ")");
            for (Map.Entry<String, Integer> e : f.threadStates().entrySet()) sample("lumivane_threads", "state", e.getKey(), e.getValue());
        }
        if (f.nativeMemory() != null && !f.nativeMemory().isEmpty()) {
            family("lumivane_native_memory_counter", "gauge", "The VM's native memory counters by category, counters 1 to 4 as the VM keeps them");
            Set<String> seen = new HashSet<>();
            int i = 0;
            for (MemoryCategory c : f.nativeMemory()) {
                // Two categories of one name would be one series twice.
                String name = seen.add(c.name()) ? c.name() : c.name() + " #" + i;
                long[] v = {c.counter1(), c.counter2(), c.counter3(), c.counter4()};
                for (int k = 0; k < v.length; k++) {
                    out.append("lumivane_native_memory_counter{category=\"").append(escapeLabel(name))
                       .append("\",counter=\"").append(k + 1).append("\"} ").append(v[k]).append('\n');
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
            family("lumivane_lock_contentions_total", "counter", "Contended monitor entries since lock sampling was switched on");
            sample("lumivane_lock_contentions_total", null, null, f.lockContentions());
        }
    }

    // The summary's categories lie under its "Total" root, which is left out: summed, the series give it.
    private void tracked(String name, String help, List<MemoryCategory> categories, boolean committed) {
        family(name, "gauge", help);
        Set<String> seen = new HashSet<>();
        for (int i = 0; i < categories.size(); i++) {
            MemoryCategory c = categories.get(i);
            if (c.link1() < 0) continue;
            long v = committed ? c.counter2() : c.counter1();
            if (v < 0) continue;
            String label = seen.add(c.name()) ? c.name() : c.name() + " #" + i;
            out.append(name).append("{category=\"").append(escapeLabel(label)).append("\"} ").append(v).append('\n');
        }
    }

    private void pools(String name, String help, List<MemoryPoolFigures> pools, int which) {
        family(name, "gauge", help);
        for (MemoryPoolFigures m : pools) {
            long v = which == 0 ? m.usedBytes() : which == 1 ? m.committedBytes() : m.maxBytes();
            if (v < 0) continue;
            out.append(name).append("{pool=\"").append(escapeLabel(m.name())).append("\",area=\"")
               .append(m.heap() ? "heap" : "nonheap").append("\"} ").append(v).append('\n');
        }
    }

    private void gauge(String name, String help, Long value) {
        if (value == null) return;
        family(name, "gauge", help);
        sample(name, null, null, value);
    }

    private void family(String name, String type, String help) {
        out.append("# HELP ").append(name).append(' ').append(escapeHelp(help)).append('\n');
        out.append("# TYPE ").append(name).append(' ').append(type).append('\n');
    }

    private void sample(String name, String label, String value, double v) {
        out.append(name);
        if (label != null) out.append('{').append(label).append("=\"").append(escapeLabel(value)).append("\"}");
        out.append(' ');
        if (v == Math.rint(v) && Math.abs(v) < 1e15) out.append((long) v);
        else out.append(v);
        out.append('\n');
    }

    /** A label value: backslash, double quote and line feed escaped. */
    static String escapeLabel(String s) {
        if (s.indexOf('\\') < 0 && s.indexOf('"') < 0 && s.indexOf('\n') < 0) return s;
        return s.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    }

    /** A help text: backslash and line feed escaped. */
    static String escapeHelp(String s) {
        return s.replace("\\", "\\\\").replace("\n", "\\n");
    }
}
