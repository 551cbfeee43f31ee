package lvtest.client;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import lvtest.JvmRun;

/**
 * The JVM and process families as the Prometheus Java client's JVM
 * instrumentation documents them (prometheus.github.io/client_java,
 * instrumentation/jvm: its example output of each metrics class), written
 * down here from that page, not from our output: name, type and label names
 * in the text format 0.0.4. A scrape must have each with exactly that type
 * and those labels.
 */
final class StandardFamilies {
    record Family(String name, String type, Set<String> labels) {}

    static final List<Family> DOCUMENTED = List.of(
        f("process_cpu_seconds_total", "counter"),
        f("process_start_time_seconds", "gauge"),
        f("process_open_fds", "gauge"),
        f("process_max_fds", "gauge"),
        f("process_virtual_memory_bytes", "gauge"),
        f("process_resident_memory_bytes", "gauge"),
        f("jvm_memory_used_bytes", "gauge", "area"),
        f("jvm_memory_committed_bytes", "gauge", "area"),
        f("jvm_memory_max_bytes", "gauge", "area"),
        f("jvm_memory_init_bytes", "gauge", "area"),
        f("jvm_memory_objects_pending_finalization", "gauge"),
        f("jvm_memory_pool_used_bytes", "gauge", "pool"),
        f("jvm_memory_pool_committed_bytes", "gauge", "pool"),
        f("jvm_memory_pool_max_bytes", "gauge", "pool"),
        f("jvm_memory_pool_init_bytes", "gauge", "pool"),
        f("jvm_memory_pool_collection_used_bytes", "gauge", "pool"),
        f("jvm_memory_pool_collection_committed_bytes", "gauge", "pool"),
        f("jvm_memory_pool_collection_max_bytes", "gauge", "pool"),
        f("jvm_memory_pool_collection_init_bytes", "gauge", "pool"),
        f("jvm_memory_pool_allocated_bytes_total", "counter", "pool"),
        f("jvm_buffer_pool_used_bytes", "gauge", "pool"),
        f("jvm_buffer_pool_capacity_bytes", "gauge", "pool"),
        f("jvm_buffer_pool_used_buffers", "gauge", "pool"),
        f("jvm_classes_currently_loaded", "gauge"),
        f("jvm_classes_loaded_total", "counter"),
        f("jvm_classes_unloaded_total", "counter"),
        f("jvm_threads_current", "gauge"),
        f("jvm_threads_daemon", "gauge"),
        f("jvm_threads_peak", "gauge"),
        f("jvm_threads_started_total", "counter"),
        f("jvm_threads_deadlocked", "gauge"),
        f("jvm_threads_deadlocked_monitor", "gauge"),
        f("jvm_threads_state", "gauge", "state"),
        f("jvm_gc_collection_seconds", "summary", "gc"),
        // An info metric, which the text format writes as a gauge.
        f("jvm_runtime_info", "gauge", "runtime", "vendor", "version"));

    /** Java's Thread.State names: every one is a state label of jvm_threads_state. */
    static final Set<String> THREAD_STATES = Set.of("NEW", "RUNNABLE", "BLOCKED", "WAITING", "TIMED_WAITING", "TERMINATED");

    private StandardFamilies() {}

    private static Family f(String name, String type, String... labels) { return new Family(name, type, Set.of(labels)); }

    /** A text format scrape read back: each family's type and the label names and values of its samples. */
    record Scrape(Map<String, String> types, Map<String, List<Map<String, String>>> samples, Map<String, Double> values) {
        List<Map<String, String>> of(String family) { return samples.getOrDefault(family, List.of()); }
    }

    static Scrape read(String text) {
        Map<String, String> types = new LinkedHashMap<>();
        Map<String, List<Map<String, String>>> samples = new LinkedHashMap<>();
        Map<String, Double> values = new LinkedHashMap<>();
        String current = null;
        for (String line : text.split("\n")) {
            if (line.startsWith("# TYPE ")) {
                String[] p = line.split(" ");
                current = p[2];
                types.put(current, p[3]);
                continue;
            }
            if (line.isEmpty() || line.startsWith("#")) continue;
            int brace = line.indexOf('{');
            int space = line.lastIndexOf(' ');
            String name = brace >= 0 ? line.substring(0, brace) : line.substring(0, space);
            Map<String, String> labels = new LinkedHashMap<>();
            if (brace >= 0) {
                String inner = line.substring(brace + 1, line.lastIndexOf('}'));
                for (String pair : splitLabels(inner)) {
                    int eq = pair.indexOf('=');
                    labels.put(pair.substring(0, eq), pair.substring(eq + 2, pair.length() - 1));
                }
            }
            JvmRun.check(current != null && name.startsWith(current), "a sample outside its family: " + line);
            samples.computeIfAbsent(current, k -> new ArrayList<>()).add(labels);
            values.put(line.substring(0, space), Double.parseDouble(line.substring(space + 1).replace("+Inf", "Infinity")));
        }
        return new Scrape(types, samples, values);
    }

    private static List<String> splitLabels(String inner) {
        List<String> out = new ArrayList<>();
        StringBuilder cur = new StringBuilder();
        boolean quoted = false;
        for (int i = 0; i < inner.length(); i++) {
            char c = inner.charAt(i);
            if (quoted && c == '\\') {
                cur.append(c).append(inner.charAt(++i));
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) {
                out.add(cur.toString());
                cur.setLength(0);
            } else {
                cur.append(c);
            }
        }
        if (cur.length() > 0) out.add(cur.toString());
        return out;
    }

    /**
     * Every documented family in the scrape with its type and label names; a
     * family with labels has samples (the allocation counter's pools appear
     * with the collectors). Answers the scrape for further checks.
     */
    static Scrape check(String where, String text) {
        Scrape s = read(text);
        for (Family f : DOCUMENTED) {
            JvmRun.check(f.type.equals(s.types.get(f.name)), where + ": " + f.name + " has type " + s.types.get(f.name) + ", not " + f.type);
            List<Map<String, String>> samples = s.of(f.name);
            JvmRun.check(!samples.isEmpty(), where + ": no samples of " + f.name);
            for (Map<String, String> labels : samples) {
                JvmRun.check(labels.keySet().equals(f.labels), where + ": " + f.name + " labels " + labels.keySet() + ", not " + f.labels);
            }
        }
        Set<String> states = new TreeSet<>();
        for (Map<String, String> l : s.of("jvm_threads_state")) states.add(l.get("state"));
        JvmRun.check(states.equals(new TreeSet<>(THREAD_STATES)), where + ": jvm_threads_state states " + states);
        Set<String> areas = new TreeSet<>();
        for (Map<String, String> l : s.of("jvm_memory_used_bytes")) areas.add(l.get("area"));
        JvmRun.check(areas.equals(Set.of("heap", "nonheap")), where + ": areas " + areas);
        // Our own families: each with its HELP and under our prefix, never a copy of a standard one.
        for (String name : s.types.keySet()) {
            boolean standard = DOCUMENTED.stream().anyMatch(f -> f.name.equals(name));
            JvmRun.check(standard || name.startsWith("lumivane_"), where + ": a family neither standard nor ours: " + name);
            JvmRun.check(text.contains("# HELP " + name + " "), where + ": no HELP for " + name);
        }
        for (String gone : List.of("lumivane_threads", "lumivane_memory_pool_used_bytes", "lumivane_gc_collections_total",
                                   "lumivane_process_cpu_seconds_total", "lumivane_process_resident_memory_bytes")) {
            JvmRun.check(!s.types.containsKey(gone), where + ": " + gone + " copies a standard family");
        }
        return s;
    }

    /** The value of one series, e.g. jvm_threads_state{state="BLOCKED"}; null when absent. */
    static Double value(Scrape s, String series) { return s.values.get(series); }
}
