package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The two exposition formats of one set of families, and which one an Accept header asks for. */
class MetricsWriterTest {
    static String families(boolean openMetrics) {
        MetricsWriter w = new MetricsWriter(openMetrics);
        w.family("jvm_threads_started_total", "counter", null, "Started thread count of a JVM")
         .sample("jvm_threads_started_total", 12).created("jvm_threads_started_total", 1.5e9);
        w.family("jvm_runtime_info", "info", null, "JVM runtime info").sample("jvm_runtime_info", 1, "version", "17");
        w.family("jvm_gc_collection_seconds", "summary", "seconds", "Time \"spent\"")
         .sample("jvm_gc_collection_seconds_count", 3, "gc", "G1").sample("jvm_gc_collection_seconds_sum", 0.25, "gc", "G1")
         .created("jvm_gc_collection_seconds", 1.5e9, "gc", "G1");
        return w.finish();
    }

    @Test
    void textFormat() {
        assertEquals("# HELP jvm_threads_started_total Started thread count of a JVM\n"
                     + "# TYPE jvm_threads_started_total counter\n"
                     + "jvm_threads_started_total 12\n"
                     + "# HELP jvm_runtime_info JVM runtime info\n"
                     + "# TYPE jvm_runtime_info gauge\n"
                     + "jvm_runtime_info{version=\"17\"} 1\n"
                     + "# HELP jvm_gc_collection_seconds Time \"spent\"\n"
                     + "# TYPE jvm_gc_collection_seconds summary\n"
                     + "jvm_gc_collection_seconds_count{gc=\"G1\"} 3\n"
                     + "jvm_gc_collection_seconds_sum{gc=\"G1\"} 0.25\n", families(false));
    }

    @Test
    void openMetrics() {
        assertEquals("# HELP jvm_threads_started Started thread count of a JVM\n"
                     + "# TYPE jvm_threads_started counter\n"
                     + "jvm_threads_started_total 12\n"
                     + "jvm_threads_started_created 1500000000\n"
                     + "# HELP jvm_runtime JVM runtime info\n"
                     + "# TYPE jvm_runtime info\n"
                     + "jvm_runtime_info{version=\"17\"} 1\n"
                     + "# HELP jvm_gc_collection_seconds Time \\\"spent\\\"\n"
                     + "# TYPE jvm_gc_collection_seconds summary\n"
                     + "# UNIT jvm_gc_collection_seconds seconds\n"
                     + "jvm_gc_collection_seconds_count{gc=\"G1\"} 3\n"
                     + "jvm_gc_collection_seconds_sum{gc=\"G1\"} 0.25\n"
                     + "jvm_gc_collection_seconds_created{gc=\"G1\"} 1500000000\n"
                     + "# EOF\n", families(true));
    }

    @Test
    void appendedTextLosesItsEndMarker() {
        String inner = families(true);
        String outer = new MetricsWriter(true).append(inner).finish();
        assertEquals(inner, outer);
        assertEquals(1, outer.split("# EOF", -1).length - 1);
    }

    @Test
    void valuesThatAreNotNumbers() {
        String t = new MetricsWriter(false).sample("a", Double.NaN).sample("b", Double.POSITIVE_INFINITY).sample("c", 1e20).finish();
        assertEquals("a NaN\nb +Inf\nc 1.0E20\n", t);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', nullValues = "null", value = {
        "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1|true",
        "application/openmetrics-text|true",
        "Application/OpenMetrics-Text; q=0.3|true",
        "application/openmetrics-text;q=0|false",
        "text/plain;version=0.0.4|false",
        "*/*|false",
        "null|false"})
    void acceptHeaders(String accept, boolean openMetrics) {
        assertEquals(openMetrics, MetricsWriter.wantsOpenMetrics(accept), String.valueOf(accept));
    }

    @Test
    void unitLinesOnlyWhereTheNameEndsInTheUnit() {
        String t = new MetricsWriter(true).family("x_bytes", "gauge", "bytes", "h").family("y", "gauge", "bytes", "h").finish();
        assertTrue(t.contains("# UNIT x_bytes bytes\n"), t);
        assertFalse(t.contains("# UNIT y"), t);
    }
}
