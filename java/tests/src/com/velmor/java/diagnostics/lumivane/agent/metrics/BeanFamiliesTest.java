package com.velmor.java.diagnostics.lumivane.agent.metrics;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import java.lang.management.ManagementFactory;
import java.util.Map;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import javax.management.DescriptorKey;
import javax.management.MBeanServer;
import javax.management.ObjectName;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The application's MBeans as metrics: names, types, labels, and the bound on a scrape. */
class BeanFamiliesTest {
    /** An attribute's metric type, as the JMX descriptor field metricType says it. */
    @Documented
    @Retention(RetentionPolicy.RUNTIME)
    @Target(ElementType.METHOD)
    public @interface MetricType {
        @DescriptorKey("metricType")
        String value();
    }

    public interface RequestsMXBean {
        @MetricType("counter")
        long getRequestCount();

        int getBusyThreads();

        double getLoad();

        boolean isRunning();

        String getName();
    }

    public static final class Requests implements RequestsMXBean {
        @Override public long getRequestCount() { return 1234; }

        @Override public int getBusyThreads() { return 7; }

        @Override public double getLoad() { return 0.5; }

        @Override public boolean isRunning() { return true; }

        @Override public String getName() { return "not a number"; }
    }

    private static final String DOMAIN = "LvBeansTest";
    private final MBeanServer server = ManagementFactory.getPlatformMBeanServer();

    @AfterEach
    void unregister() throws Exception {
        for (ObjectName n : server.queryNames(new ObjectName(DOMAIN + ":*"), null)) server.unregisterMBean(n);
    }

    /** The sample lines of the text, as name{labels} to value. */
    static Map<String, String> samples(String text) {
        Map<String, String> m = new java.util.LinkedHashMap<>();
        for (String line : text.split("\n")) {
            if (line.startsWith("#") || line.isEmpty()) continue;
            int sp = line.lastIndexOf(' ');
            m.put(line.substring(0, sp), line.substring(sp + 1));
        }
        return m;
    }

    @Test
    void numericAttributesNamedTheExportersWay() throws Exception {
        server.registerMBean(new Requests(), new ObjectName(DOMAIN + ":type=GlobalRequestProcessor,name=\"http-nio-8080\""));
        MetricsWriter w = new MetricsWriter(false);
        BeanFamilies.parse(DOMAIN + ":type=GlobalRequestProcessor,*").write(w);
        String text = w.finish();
        Map<String, String> s = samples(text);
        String labels = "{name=\"\\\"http-nio-8080\\\"\"}";
        assertEquals("1234", s.get("lv_beans_test_global_request_processor_request_count_total" + labels), text);
        assertEquals("7", s.get("lv_beans_test_global_request_processor_busy_threads" + labels), text);
        assertEquals("0.5", s.get("lv_beans_test_global_request_processor_load" + labels), text);
        assertEquals("1", s.get("lv_beans_test_global_request_processor_running" + labels), text);
        assertFalse(text.contains("not a number") || text.contains("_name"), text);
        assertTrue(text.contains("# TYPE lv_beans_test_global_request_processor_request_count_total counter\n"), text);
        assertTrue(text.contains("# TYPE lv_beans_test_global_request_processor_busy_threads gauge\n"), text);
        assertEquals("0", s.get("lumivane_metrics_beans_unread"), text);
    }

    @Test
    void aPatternThatMatchesTooMuchIsBounded() throws Exception {
        for (int i = 0; i < 10_000; i++) server.registerMBean(new Requests(), new ObjectName(DOMAIN + ":type=Many,id=" + i));
        BeanFamilies beans = BeanFamilies.parse(DOMAIN + ":type=Many,*");
        for (int round = 0; round < 2; round++) {
            MetricsWriter w = new MetricsWriter(false);
            beans.write(w);
            Map<String, String> s = samples(w.finish());
            long series = s.keySet().stream().filter(k -> k.startsWith("lv_beans_test_many_")).count();
            assertEquals(BeanFamilies.MAX_SERIES, series);
            // Four numeric attributes a bean: 500 beans read, the rest counted in the one warning series.
            assertEquals(Integer.toString(10_000 - BeanFamilies.MAX_SERIES / 4), s.get("lumivane_metrics_beans_unread"));
        }
    }

    @Test
    void severalPatternsAndBadOnes() throws Exception {
        server.registerMBean(new Requests(), new ObjectName(DOMAIN + ":type=A"));
        server.registerMBean(new Requests(), new ObjectName(DOMAIN + ":type=B,name=x"));
        MetricsWriter w = new MetricsWriter(false);
        BeanFamilies.parse(DOMAIN + ":type=A; " + DOMAIN + ":type=B,*").write(w);
        Map<String, String> s = samples(w.finish());
        assertEquals("7", s.get("lv_beans_test_a_busy_threads"));
        assertEquals("7", s.get("lv_beans_test_b_busy_threads{name=\"x\"}"));
        assertThrows(IllegalArgumentException.class, () -> BeanFamilies.parse("no-colon"));
        assertThrows(IllegalArgumentException.class, () -> BeanFamilies.parse(" ; "));
    }

    /** A composite attribute's numeric items, a boolean and a plain gauge, from the VM's own Memory MXBean. */
    @Test
    void compositeItemsAndTheVmsOwnBeans() {
        MetricsWriter w = new MetricsWriter(false);
        BeanFamilies.parse("java.lang:type=Memory").write(w);
        String text = w.finish();
        Map<String, String> s = samples(text);
        for (String item : new String[] {"used", "committed", "max", "init"}) {
            assertTrue(s.containsKey("java_lang_memory_heap_memory_usage_" + item), item + " in\n" + text);
            assertTrue(s.containsKey("java_lang_memory_non_heap_memory_usage_" + item), item + " in\n" + text);
        }
        assertTrue(Long.parseLong(s.get("java_lang_memory_heap_memory_usage_used")) > 0, text);
        assertTrue(s.containsKey("java_lang_memory_verbose"), text);
        assertTrue(s.containsKey("java_lang_memory_object_pending_finalization_count"), text);
        assertFalse(text.contains("object_name"), "the ObjectName attribute is no number: " + text);
    }

    @ParameterizedTest
    @CsvSource({"GlobalRequestProcessor,global_request_processor", "requestCount,request_count", "HTTPServer,http_server",
                "Catalina,catalina", "java.lang,java_lang", "G1 Old Gen,g1_old_gen", "9lives,_9lives", "bytesReceived2,bytes_received2"})
    void snakeCase(String jmx, String metric) {
        assertEquals(metric, BeanFamilies.snake(jmx));
    }
}
