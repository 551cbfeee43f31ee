package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * Native memory on the live page and in /metrics on a standard VM. With
 * Native Memory Tracking the page's table (headless Chromium) lists the
 * summary's categories with reserved and committed sizes and names the
 * source; the server's /metrics and the agent's own endpoint pass promtool
 * and carry the reserved and committed bytes per category (committed never
 * above reserved, the Java heap's committed size that of the heap's pools).
 * A control VM without tracking shows the platform MXBeans' categories with
 * the reason and how to switch tracking on, and exports no such series.
 *
 * Arguments after the common four: node, page/counters_page.js, its node_modules.
 */
public final class StandardLiveCountersTest {
    static final String NMT_SOURCE = "source: the VM's Native Memory Tracking (VM.native_memory summary)";
    static final String RESERVED = "lumivane_native_memory_reserved_bytes";
    static final String COMMITTED = "lumivane_native_memory_committed_bytes";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("tracked", StandardLiveCountersTest::tracked)
            .add("untracked", StandardLiveCountersTest::untracked)
            .run();
    }

    static void tracked() throws Exception {
        int endpoint = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + endpoint, "-XX:NativeMemoryTracking=summary");
             Serve serve = Serve.start(sample.pid, "--port", Integer.toString(Http.freePort()), "--interval", "1")) {
            Map<String, Object> section = section(serve);
            check(NMT_SOURCE.equals(section.get("source")) && Boolean.TRUE.equals(section.get("sourceShown")),
                  "source line: " + section, serve);
            check("".equals(section.get("message")), "message beside the categories: " + section.get("message"), serve);
            check(Json.array(section.get("heads")).equals(List.of("Category", "Reserved", "Committed", "Malloc", "Mmap committed")),
                  "heads " + section.get("heads"), serve);
            Map<String, List<Object>> rows = rows(section);
            check(rows.containsKey("Total") && rows.containsKey("Thread"), "categories " + rows.keySet(), serve);
            List<Object> heap = rows.get("Java Heap");
            check(heap != null && ((String) heap.get(2)).matches("[0-9.]+ (MiB|GiB)"), "Java Heap row " + heap, serve);

            Map<String, Long> served = scrape(Http.get(serve.port, "/metrics?token=" + serve.token), "the server", serve);
            Map<String, Long> inVm = scrape(Http.get(endpoint, "/metrics"), "the agent's endpoint", serve);
            for (Map<String, Long> m : List.of(served, inVm)) {
                int categories = 0;
                for (Map.Entry<String, Long> e : m.entrySet()) {
                    if (!e.getKey().startsWith(COMMITTED + "{")) continue;
                    Long reserved = m.get(RESERVED + e.getKey().substring(COMMITTED.length()));
                    check(reserved != null && e.getValue() <= reserved, e.getKey() + " " + e.getValue() + " above reserved " + reserved, serve);
                    categories++;
                }
                check(categories >= 10 && !m.containsKey(COMMITTED + "{category=\"Total\"}"), "committed series " + m.keySet(), serve);
                long heapCommitted = m.get(COMMITTED + "{category=\"Java Heap\"}");
                // The heap area of the standard family: its pools' committed bytes summed by the VM.
                long pools = m.get("jvm_memory_committed_bytes{area=\"heap\"}");
                check(Math.abs(heapCommitted - pools) <= pools / 10, "Java Heap committed " + heapCommitted + ", heap pools " + pools, serve);
            }
            sample.stopAndCheck();
            check(serve.waitFor(60) == 3, "serve did not end with 3 after the target's exit", serve);
        }
    }

    static void untracked() throws Exception {
        int endpoint = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + endpoint);
             Serve serve = Serve.start(sample.pid, "--port", Integer.toString(Http.freePort()), "--interval", "1")) {
            Map<String, Object> section = section(serve);
            check("source: the platform MXBeans (memory pools, buffer pools, threads)".equals(section.get("source")), "source " + section, serve);
            check(("the VM runs without Native Memory Tracking: start it with -XX:NativeMemoryTracking=summary to see every"
                   + " native memory category").equals(section.get("message")), "no reason: " + section.get("message"), serve);
            check(Json.array(section.get("heads")).equals(List.of("Category", "Max", "Committed", "Used", "Count")),
                  "heads " + section.get("heads"), serve);
            List<Object> heap = rows(section).get("Heap");
            check(heap != null && ((String) heap.get(2)).matches("[0-9.]+ (MiB|GiB)"), "Heap row " + heap, serve);
            for (Http.Answer a : List.of(Http.get(serve.port, "/metrics?token=" + serve.token), Http.get(endpoint, "/metrics"))) {
                Map<String, Long> m = scrape(a, "a scrape", serve);
                check(m.keySet().stream().noneMatch(k -> k.startsWith("lumivane_native_memory_")), "native memory series " + m.keySet(), serve);
                check(m.keySet().stream().anyMatch(k -> k.startsWith("jvm_memory_pool_committed_bytes{")), "no pools " + m.keySet(), serve);
            }
            sample.stopAndCheck();
            check(serve.waitFor(60) == 3, "serve did not end with 3 after the target's exit", serve);
        }
    }

    /** The page's native memory section, from the browser script. */
    static Map<String, Object> section(Serve serve) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(Args.extra(0), Args.extra(1), serve.url);
        pb.environment().put("NODE_PATH", Args.extra(2));
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process browser = pb.start();
        try {
            BufferedReader in = new BufferedReader(new InputStreamReader(browser.getInputStream(), StandardCharsets.UTF_8));
            String line = in.readLine();
            check(line != null, "the browser script said nothing", serve);
            Map<String, Object> step = Json.object(Json.parse(line));
            check("counters".equals(step.get("step")), "the browser script failed: " + step.get("message"), serve);
            check(Json.array(step.get("errors")).isEmpty(), "the page threw: " + step.get("errors"), serve);
            check(browser.waitFor(60, TimeUnit.SECONDS) && browser.exitValue() == 0, "the browser script did not end well", serve);
            return Json.object(step.get("section"));
        } finally {
            if (browser.isAlive()) browser.destroyForcibly();
        }
    }

    /** Each row's cells by category name. */
    static Map<String, List<Object>> rows(Map<String, Object> section) {
        Map<String, List<Object>> rows = new LinkedHashMap<>();
        for (Object o : Json.array(section.get("rows"))) rows.put((String) Json.object(o).get("name"), Json.array(Json.object(o).get("cells")));
        return rows;
    }

    /** A scrape that promtool accepts, as series to whole values. */
    static Map<String, Long> scrape(Http.Answer a, String from, Serve serve) {
        check(a.status() == 200, from + ": GET /metrics " + a, serve);
        Http.JvmResult promtool = Http.promtool(a.body());
        check(promtool.exit() == 0, from + ": promtool refuses the text: " + promtool.out() + "\n" + a.body(), serve);
        check(!a.body().contains("lumivane_native_memory_counter"), from + ": the extension's family on a standard VM", serve);
        Map<String, Long> m = new LinkedHashMap<>();
        for (String l : a.body().split("\n")) {
            if (l.isEmpty() || l.startsWith("#")) continue;
            int sp = l.lastIndexOf(' ');
            String v = l.substring(sp + 1);
            if (v.matches("-?[0-9]+")) m.put(l.substring(0, sp), Long.parseLong(v));
        }
        return m;
    }

    static void check(boolean cond, String what, Serve serve) {
        if (!cond) throw new AssertionError(what + "\n--- serve stderr ---\n" + serve.err());
    }
}
