package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The Prometheus text of the figures: names, units, types, labels and escaping. */
class PrometheusTextTest {
    static final MetricsFigures FULL = new MetricsFigures(
        "the test's threads", Map.of("RUNNABLE", 3, "OBJECT WAIT", 2),
        new ProcessFigures(2_500_000_000L, 1L << 30, 4L << 30, 3L << 30, 200L << 20),
        List.of(new MemoryPoolFigures("G1 Eden Space", true, 100, 200, -1), new MemoryPoolFigures("Metaspace", false, 10, 20, 30)),
        List.of(new CollectorFigures("G1 Young Generation", 7, 1500)),
        List.of(new MemoryCategory("Java \"heap\"\n", 1, 2, 3, 4, -1, -1, -1), new MemoryCategory("Java \"heap\"\n", 5, 6, 7, 8, 0, -1, -1)),
        // A summary's tree: the total, then its categories (one name twice; a size beyond a double's exact range).
        List.of(new MemoryCategory("Total", 9_007_199_654_741_025L, 406_848_000L, 1, 2, -1, 1, -1),
                new MemoryCategory("Java Heap", 9_007_199_254_740_993L, 406_847_488L, 0, 406_847_488L, 0, -1, 2),
                new MemoryCategory("Thread", 400_000_000L, 500L, 12, 488, 0, -1, 3),
                new MemoryCategory("Thread", 32L, 12L, 12, 0, 0, -1, -1)),
        42L, true);

    /** The sample lines of the text, as name{labels} to value. */
    static Map<String, String> samples(String text) {
        Map<String, String> m = new LinkedHashMap<>();
        for (String line : text.split("\n")) {
            if (line.startsWith("#") || line.isEmpty()) continue;
            int sp = line.lastIndexOf(' ');
            m.put(line.substring(0, sp), line.substring(sp + 1));
        }
        return m;
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "lumivane_target_up|1",
        "lumivane_process_private_memory_bytes|3221225472",
        "lumivane_native_memory_counter{category=\"Java \\\"heap\\\"\\n\",counter=\"4\"}|4",
        "lumivane_native_memory_counter{category=\"Java \\\"heap\\\"\\n #1\",counter=\"1\"}|5",
        "lumivane_native_memory_reserved_bytes{category=\"Java Heap\"}|9007199254740993",
        "lumivane_native_memory_committed_bytes{category=\"Java Heap\"}|406847488",
        "lumivane_native_memory_reserved_bytes{category=\"Thread\"}|400000000",
        "lumivane_native_memory_committed_bytes{category=\"Thread #3\"}|12",
        "lumivane_lock_contentions_total|42"})
    void everyFigureInBaseUnits(String series, String value) {
        assertEquals(value, samples(PrometheusText.render(FULL)).get(series), series);
    }

    /** What a standard family carries is not written twice under our prefix. */
    @ParameterizedTest
    @CsvSource({"lumivane_process_cpu_seconds_total", "lumivane_process_resident_memory_bytes", "lumivane_process_virtual_memory_bytes",
                "lumivane_memory_pool_used_bytes", "lumivane_gc_collections_total", "lumivane_gc_collection_seconds_total", "lumivane_threads"})
    void noCopiesOfStandardFamilies(String name) {
        assertFalse(PrometheusText.render(FULL).contains(name), name);
    }

    @Test
    void everyFamilyHasOneHelpAndOneTypeBeforeItsSamples() {
        String text = PrometheusText.render(FULL);
        List<String> families = new ArrayList<>();
        String current = null;
        for (String line : text.split("\n")) {
            if (line.startsWith("# HELP ")) {
                current = line.split(" ")[2];
                assertFalse(families.contains(current), "two HELP lines for " + current);
                families.add(current);
            } else if (line.startsWith("# TYPE ")) {
                String[] p = line.split(" ");
                assertEquals(current, p[2]);
                assertEquals(p[2].endsWith("_total") ? "counter" : "gauge", p[3], p[2]);
            } else {
                String name = line.split("[{ ]")[0];
                assertEquals(current, name, "sample outside its family: " + line);
                assertTrue(name.startsWith("lumivane_"), name);
            }
        }
        assertEquals(6, families.size(), families.toString());
    }

    @Test
    void nativeMemoryTrackingLeavesOutItsTotalAndNamesItsSource() {
        String text = PrometheusText.render(FULL);
        assertFalse(text.contains("category=\"Total\""), text);
        for (String which : List.of("reserved", "committed")) {
            assertTrue(text.contains("# HELP lumivane_native_memory_" + which + "_bytes " + Character.toUpperCase(which.charAt(0))
                                     + which.substring(1) + " bytes of a native memory category, from the VM's Native Memory"
                                     + " Tracking (VM.native_memory summary); the categories add up to the VM's total\n"), text);
        }
        String extensionOnly = PrometheusText.render(new MetricsFigures("x", null, null, null, null, FULL.nativeMemory(), null, null, null));
        assertFalse(extensionOnly.contains("_bytes"), extensionOnly);
    }

    @Test
    void missingPartsAreLeftOut() {
        String text = PrometheusText.render(new MetricsFigures(null, null, null, null, null, null, null, null, false));
        assertEquals(Map.of("lumivane_target_up", "0"), samples(text));
        String inVm = PrometheusText.render(new MetricsFigures("x", Map.of(), new ProcessFigures(null, null, 5L, 7L, null),
                                                               List.of(), List.of(), null, null, null, null));
        assertEquals(Map.of("lumivane_process_private_memory_bytes", "7"), samples(inVm));
        assertFalse(inVm.contains("lumivane_target_up"));
    }

    @Test
    void helpTextsAreEscaped() {
        assertEquals("a\\\\b\\nc", new MetricsWriter(false).escapeHelp("a\\b\nc"));
        assertEquals("a\\\\b\\\"c\\n", PrometheusText.escapeLabel("a\\b\"c\n"));
        MetricsWriter w = new MetricsWriter(false);
        w.family("x_seconds", "gauge", "seconds", "line\nbreak");
        assertEquals("# HELP x_seconds line\\nbreak\n# TYPE x_seconds gauge\n", w.finish());
    }

    @Test
    void statesAreCountedFromTheEntries() {
        List<ThreadEntry> threads = List.of(new ThreadEntry("a", 5, "SLEEPING", false, List.of(), null),
                                            new ThreadEntry("b", 5, "PARKED", true, List.of(), null),
                                            new ThreadEntry("c", 5, "SLEEPING", true, List.of(), null));
        assertEquals(Map.of("SLEEPING", 2, "PARKED", 1), MetricsFigures.countStates(threads));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', nullValues = "null", value = {
        "9404|127.0.0.1|9404",
        " 1 |127.0.0.1|1",
        "65535|127.0.0.1|65535",
        "0.0.0.0:9100|0.0.0.0|9100",
        "10.1.2.3:80|10.1.2.3|80",
        "[::1]:9404|::1|9404",
        "0|null|0",
        "65536|null|0",
        "-1|null|0",
        "abc|null|0",
        "|null|0",
        "host.example:80|null|0",
        "1.2.3:80|null|0",
        "1.2.3.256:80|null|0",
        "::1:80|null|0",
        "[::1]|null|0",
        "[1.2.3.4]:80|null|0",
        "127.0.0.1:|null|0",
        "99999999999|null|0"})
    void metricsAddresses(String text, String host, int port) {
        MetricsAddress a = MetricsAddress.parse(text == null ? "" : text);
        if (host == null) {
            assertNull(a, text);
        } else {
            assertEquals(new MetricsAddress(host, port), a, text);
        }
    }
}
