package lvtest.client;

import java.io.IOException;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import lvtest.JvmRun;

/**
 * The metrics as Prometheus takes them. promtool accepts the text of both
 * endpoints (the agent's own and the one of {@code lumivane PID serve}); a
 * Prometheus server started here on a loopback port scrapes the agent's
 * endpoint of the sample every second for at least 5 s, and its query API
 * answers lumivane_threads by state with the sample's threads in them.
 *
 * Arguments after the common four: the prometheus and promtool programs.
 */
public final class PrometheusTest {
    /** The texts a state label may have: those of the thread report. */
    static final Set<String> STATES = Set.of("RUNNABLE", "NATIVE", "BLOCKED ON MONITOR EVENT", "OBJECT WAIT", "WAITING INDEFINATELY",
                                             "PARKED", "WAITING WITH TIMEOUT", "SLEEPING", "SUSPENDED", "NEW", "TERMINATED");

    public static void main(String[] args) throws Exception {
        Args.set(args);
        String prometheus = Args.extra(0);
        int metricsPort = Http.freePort();
        Path dir = Files.createTempDirectory("lv-prometheus");
        try (Sample sample = Sample.withAgent("metrics=" + metricsPort);
             Serve serve = Serve.start(sample.pid, "--port", Integer.toString(Http.freePort()))) {
            ServeTest.waitForSamples(serve);
            for (String[] endpoint : new String[][] {{"the agent's endpoint", "http://127.0.0.1:" + metricsPort + "/metrics"},
                                                     {"the serve endpoint", serve.url.replace("/?token=", "/metrics?token=")}}) {
                int port = Integer.parseInt(endpoint[1].replaceAll("^http://127\\.0\\.0\\.1:(\\d+)/.*$", "$1"));
                Http.Answer a = Http.get(port, endpoint[1].substring(endpoint[1].indexOf('/', 8)));
                JvmRun.check(a.status() == 200, endpoint[0] + ": " + a);
                Http.JvmResult check = Http.promtool(a.body());
                JvmRun.check(check.exit() == 0, "promtool refuses " + endpoint[0] + ": " + check.out() + "\n" + a.body());
                System.out.println("promtool accepts " + endpoint[0]);
            }

            int webPort = Http.freePort();
            Path config = dir.resolve("prometheus.yml");
            Files.writeString(config, "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                      + "scrape_configs:\n  - job_name: lumivane\n    static_configs:\n"
                                      + "      - targets: ['127.0.0.1:" + metricsPort + "']\n");
            ProcessBuilder pb = new ProcessBuilder(prometheus, "--config.file=" + config, "--storage.tsdb.path=" + dir.resolve("data"),
                                                   "--web.listen-address=127.0.0.1:" + webPort, "--log.level=warn");
            pb.redirectOutput(dir.resolve("prometheus.log").toFile()).redirectErrorStream(true);
            Process server = pb.start();
            try {
                waitReady(webPort, server, dir);
                long start = System.nanoTime();
                // Five seconds of scrapes, and at least five of them stored.
                while (true) {
                    Thread.sleep(500);
                    List<Object> r = query(webPort, "count_over_time(up{job=\"lumivane\"}[1m])");
                    long scrapes = r.isEmpty() ? 0 : (long) Double.parseDouble(value(r.get(0)));
                    if (scrapes >= 5 && System.nanoTime() - start >= 5_000_000_000L) break;
                    JvmRun.check(System.nanoTime() - start < 60_000_000_000L, "fewer than 5 scrapes in 60 s\n" + log(dir));
                }
                List<Object> up = query(webPort, "up{job=\"lumivane\"}");
                JvmRun.check(up.size() == 1 && value(up.get(0)).equals("1"), "the endpoint is not up for Prometheus: " + up + "\n" + log(dir));
                Map<String, Long> byState = new HashMap<>();
                for (Object o : query(webPort, "lumivane_threads")) {
                    Map<String, Object> metric = Json.object(Json.object(o).get("metric"));
                    String state = (String) metric.get("state");
                    JvmRun.check(STATES.contains(state), "a state label that is no report state: " + state);
                    JvmRun.check(metric.get("instance").equals("127.0.0.1:" + metricsPort), "instance " + metric);
                    byState.put(state, (long) Double.parseDouble(value(o)));
                }
                System.out.println("lumivane_threads from Prometheus: " + byState);
                // The sample's own threads: two always asleep (lv-sleeper, lv-ledger-holder), one waiting on the
                // mailbox, one parked, one blocked on the ledger, and its three workers at most blocked with it.
                atLeast(byState, "SLEEPING", 2);
                atLeast(byState, "OBJECT WAIT", 1);
                atLeast(byState, "PARKED", 1);
                atLeast(byState, "BLOCKED ON MONITOR EVENT", 1);
                JvmRun.check(byState.get("BLOCKED ON MONITOR EVENT") <= 1 + 3, "more blocked threads than the sample can have: " + byState);
                long total = byState.values().stream().mapToLong(Long::longValue).sum();
                JvmRun.check(total >= 10, "fewer threads than the sample's own 10: " + byState);
                List<Object> sum = query(webPort, "sum(lumivane_threads)");
                JvmRun.check((long) Double.parseDouble(value(sum.get(0))) == total, "sum(lumivane_threads) " + sum + " vs " + total);
            } finally {
                server.destroy();
                server.waitFor();
            }
            sample.stopAndCheck();
            serve.waitFor(60);
        } finally {
            JvmRun.deleteTree(dir);
        }
        System.out.println("prometheus: ok");
    }

    static void atLeast(Map<String, Long> byState, String state, long n) {
        Long v = byState.get(state);
        JvmRun.check(v != null && v >= n, state + ": " + v + " threads, the sample has at least " + n + " (" + byState + ")");
    }

    static void waitReady(int port, Process server, Path dir) throws InterruptedException, IOException {
        for (int i = 0; i < 300; i++) {
            if (Http.get(port, "/-/ready").status() == 200) return;
            JvmRun.check(server.isAlive(), "prometheus ended:\n" + log(dir));
            Thread.sleep(100);
        }
        throw new AssertionError("prometheus did not get ready\n" + log(dir));
    }

    static List<Object> query(int port, String promql) {
        Http.Answer a = Http.get(port, "/api/v1/query?query=" + URLEncoder.encode(promql, StandardCharsets.UTF_8));
        JvmRun.check(a.status() == 200, "query " + promql + ": " + a);
        Map<String, Object> doc = Json.object(Json.parse(a.body()));
        JvmRun.check("success".equals(doc.get("status")), "query " + promql + ": " + a.body());
        return Json.array(Json.object(doc.get("data")).get("result"));
    }

    /** The value text of an instant-vector element: [time, "value"]. */
    static String value(Object element) {
        return (String) Json.array(Json.object(element).get("value")).get(1);
    }

    static String log(Path dir) throws IOException {
        Path f = dir.resolve("prometheus.log");
        return Files.exists(f) ? Files.readString(f) : "";
    }
}
