package lvtest.client;

import java.io.IOException;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * The metrics as Prometheus takes them, from both endpoints: the agent's own
 * (metrics=PORT) and the one of {@code lumivane PID serve --metrics-open}.
 * Each has every standard JVM family with its documented type and labels;
 * promtool accepts their text format and a Prometheus server started here on
 * a loopback port scrapes both every second in OpenMetrics (its first
 * choice), finds them up, counts the sample's blocked thread in
 * jvm_threads_state{state="BLOCKED"}, and answers every expression of the
 * Grafana dashboard with at least one series. Then metrics= moves to another
 * port while Prometheus scrapes both: no scrape of the old port fails before
 * the new one answers.
 *
 * Arguments after the common four: the prometheus program and the dashboard file.
 */
public final class PrometheusTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        String prometheus = Args.extra(0);
        Path dashboard = Path.of(Args.extra(1));
        int metricsPort = Http.freePort();
        int movedPort = Http.freePort();
        int servePort = Http.freePort();
        Path dir = Files.createTempDirectory("lv-prometheus");
        // Threshold 0: the sample's workers' short contended entries on its counter are lock events, so
        // the dashboard's lock waits by class have series once the switch is on.
        try (Sample sample = Sample.withAgent("metrics=" + metricsPort + ",lockThreshold=0", "-XX:NativeMemoryTracking=summary");
             Serve serve = Serve.start(sample.pid, "--port", Integer.toString(servePort), "--metrics-open")) {
            ServeTest.waitForSamples(serve);
            Http.Answer locks = Http.request(servePort, "POST /api/locks?on=true&token=" + serve.token + " HTTP/1.1", "");
            JvmRun.check(locks.status() == 200, "lock sampling: " + locks);
            for (int port : new int[] {metricsPort, servePort}) {
                String where = port == metricsPort ? "the agent's endpoint" : "the serve endpoint";
                Http.Answer a = Http.get(port, "/metrics");
                JvmRun.check(a.status() == 200, where + ": " + a);
                Http.JvmResult check = Http.promtool(a.body());
                JvmRun.check(check.exit() == 0, "promtool refuses " + where + ": " + check.out() + "\n" + a.body());
                StandardFamilies.check(where, a.body());
                Http.Answer om = Http.get(port, "/metrics", MetricsEndpointTest.PROMETHEUS_ACCEPT);
                JvmRun.check(om.header("content-type").startsWith("application/openmetrics-text; version=1.0.0") && om.body().endsWith("# EOF\n"),
                             where + ": OpenMetrics " + om.header("content-type"));
                System.out.println("promtool accepts " + where + "; every standard family there");
            }
            // A page of another site whose DNS name now points here gets nothing from the open endpoint.
            for (String host : List.of("rebound.example:" + servePort, "rebound.example", "127.0.0.2:" + servePort, "localhost:1")) {
                Http.Answer a = Http.raw(servePort, "GET /metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
                JvmRun.check(a.status() == 421 && !a.body().contains("jvm_"), "Host " + host + " is answered: " + a.status());
            }
            for (String host : List.of("localhost:" + servePort, "127.0.0.1:" + servePort, "localhost")) {
                Http.Answer a = Http.raw(servePort, "GET /metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
                JvmRun.check(a.status() == 200, "Host " + host + " is refused: " + a.status());
            }
            JvmRun.check(Http.raw(servePort, "GET /metrics HTTP/1.1\r\n\r\n").status() == 421, "no Host at all is answered");

            int webPort = Http.freePort();
            Path config = dir.resolve("prometheus.yml");
            Files.writeString(config, "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                      + "scrape_configs:\n"
                                      + "  - job_name: agent\n    static_configs:\n"
                                      + "      - targets: ['127.0.0.1:" + metricsPort + "', '127.0.0.1:" + movedPort + "']\n"
                                      + "  - job_name: serve\n    static_configs:\n"
                                      + "      - targets: ['127.0.0.1:" + servePort + "']\n");
            ProcessBuilder pb = new ProcessBuilder(prometheus, "--config.file=" + config, "--storage.tsdb.path=" + dir.resolve("data"),
                                                   "--web.listen-address=127.0.0.1:" + webPort, "--log.level=warn");
            pb.redirectOutput(dir.resolve("prometheus.log").toFile()).redirectErrorStream(true);
            Process server = pb.start();
            try {
                waitReady(webPort, server, dir);
                String agent = "127.0.0.1:" + metricsPort;
                String served = "127.0.0.1:" + servePort;
                long start = System.nanoTime();
                // Five seconds of scrapes of both, and at least five of each stored.
                while (true) {
                    Thread.sleep(500);
                    long a = count(webPort, "count_over_time(up{instance=\"" + agent + "\"}[1m])");
                    long s = count(webPort, "count_over_time(up{instance=\"" + served + "\"}[1m])");
                    if (a >= 5 && s >= 5 && System.nanoTime() - start >= 5_000_000_000L) break;
                    JvmRun.check(System.nanoTime() - start < 60_000_000_000L, "fewer than 5 scrapes in 60 s\n" + log(dir));
                }
                for (String instance : List.of(agent, served)) {
                    List<Object> up = query(webPort, "up{instance=\"" + instance + "\"}");
                    JvmRun.check(up.size() == 1 && value(up.get(0)).equals("1"), instance + " is not up for Prometheus: " + up + "\n" + log(dir));
                    List<Object> blocked = query(webPort, "jvm_threads_state{state=\"BLOCKED\",instance=\"" + instance + "\"}");
                    JvmRun.check(blocked.size() == 1, "jvm_threads_state BLOCKED of " + instance + ": " + blocked);
                    long n = (long) Double.parseDouble(value(blocked.get(0)));
                    // The sample's thread blocked on its ledger, and its three workers at most blocked with it.
                    JvmRun.check(n >= 1 && n <= 4, instance + ": " + n + " BLOCKED threads, the sample has 1 to 4");
                    long samples = count(webPort, "scrape_samples_scraped{instance=\"" + instance + "\"}");
                    JvmRun.check(samples > 100, instance + ": " + samples + " samples a scrape");
                    // _created samples exist only in OpenMetrics: Prometheus asked for it and its strict parser
                    // (which also wants the closing # EOF) took the answer.
                    List<Object> created = query(webPort, "jvm_threads_started_created{instance=\"" + instance + "\"}");
                    JvmRun.check(created.size() == 1, instance + ": scraped without OpenMetrics (no _created series): " + created);
                }
                System.out.println("Prometheus scrapes both endpoints; BLOCKED threads counted");
                dashboard(webPort, dashboard, dir);
                portChange(webPort, sample, metricsPort, movedPort, dir);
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

    /** Every expression of the dashboard's panels, its variables set to all instances, answers a series. */
    static void dashboard(int webPort, Path file, Path dir) throws Exception {
        Map<String, Object> doc = Json.object(Json.parse(Files.readString(file)));
        List<String> exprs = new ArrayList<>();
        for (Object p : Json.array(doc.get("panels"))) {
            for (Object t : Json.array(Json.object(p).get("targets"))) exprs.add((String) Json.object(t).get("expr"));
        }
        JvmRun.check(exprs.size() >= 10, "a dashboard of " + exprs.size() + " expressions");
        List<String> empty = new ArrayList<>();
        // Rates need two scrapes in their window, and the lock counter its first samples after the switch.
        long deadline = System.nanoTime() + 30_000_000_000L;
        for (String e : exprs) {
            String promql = e.replace("$instance", ".*").replace("$__rate_interval", "15s");
            List<Object> r = query(webPort, promql);
            while (r.isEmpty() && System.nanoTime() < deadline) {
                Thread.sleep(1000);
                r = query(webPort, promql);
            }
            if (r.isEmpty()) empty.add(e);
        }
        JvmRun.check(empty.isEmpty(), "dashboard expressions without a series: " + empty + "\n" + log(dir));
        System.out.println("every one of the dashboard's " + exprs.size() + " expressions answers");
    }

    /**
     * metrics= moves to another port of the same job while Prometheus scrapes
     * both and a prober here asks both every 20 ms: no request to the old
     * port, Prometheus's or the prober's, fails before the new port answers
     * (the last time the new port refused the prober), and the client said
     * which port closed and which opened.
     */
    static void portChange(int webPort, Sample sample, int from, int to, Path dir) throws Exception {
        String oldInstance = "127.0.0.1:" + from;
        String newInstance = "127.0.0.1:" + to;
        long[] newRefusedLast = {0};
        long[] newFirstAnswer = {0};
        long[] oldFirstFailure = {0};
        Thread prober = new Thread(() -> {
            while (newFirstAnswer[0] == 0 || oldFirstFailure[0] == 0) {
                long t = System.currentTimeMillis();
                if (newFirstAnswer[0] == 0) {
                    if (Http.get(to, "/metrics").status() == 200) newFirstAnswer[0] = t;
                    else newRefusedLast[0] = t;
                }
                long u = System.currentTimeMillis();
                if (oldFirstFailure[0] == 0 && Http.get(from, "/metrics").status() != 200) oldFirstFailure[0] = u;
                try {
                    Thread.sleep(20);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "prober");
        prober.start();
        Thread.sleep(2000);
        JvmRun.Result r = Client.ok("--agent-options", "metrics=" + to, Long.toString(sample.pid), "version");
        JvmRun.check(r.err.contains("metrics endpoint moved: " + oldInstance + " closed, " + newInstance + " listening"), "moved: " + r.err);
        long deadline = System.nanoTime() + 30_000_000_000L;
        while (true) {
            Thread.sleep(1000);
            List<Object> down = query(webPort, "up{instance=\"" + oldInstance + "\"} == 0");
            if (!down.isEmpty() && count(webPort, "sum_over_time(up{instance=\"" + newInstance + "\"}[1m])") >= 2 && !prober.isAlive()) break;
            JvmRun.check(System.nanoTime() < deadline, "the move did not show in 30 s\n" + log(dir));
        }
        JvmRun.check(oldFirstFailure[0] > newRefusedLast[0], "the old port refused at " + oldFirstFailure[0]
                     + " before the new one answered (refused until " + newRefusedLast[0] + ")");
        int good = 0;
        for (double[] s : raw(webPort, "up{instance=\"" + oldInstance + "\"}[2m]")) {
            long t = (long) (s[0] * 1000);
            if (s[1] == 1) good++;
            else JvmRun.check(t > newRefusedLast[0], "a scrape of the old port failed at " + t + ", before the new one answered ("
                                                   + newRefusedLast[0] + ")");
        }
        JvmRun.check(good >= 5, "only " + good + " good scrapes of the old port");
        System.out.println("port change: " + good + " good scrapes of the old port, none failed before the new one answered");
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

    /** The one value of a query, 0 when it has none. */
    static long count(int port, String promql) {
        List<Object> r = query(port, promql);
        return r.isEmpty() ? 0 : (long) Double.parseDouble(value(r.get(0)));
    }

    /** The stored samples of a range selector's one series: [time, value]. */
    static List<double[]> raw(int port, String selector) {
        List<double[]> out = new ArrayList<>();
        for (Object series : query(port, selector)) {
            for (Object v : Json.array(Json.object(series).get("values"))) {
                List<Object> pair = Json.array(v);
                out.add(new double[] {((Number) pair.get(0)).doubleValue(), Double.parseDouble((String) pair.get(1))});
            }
        }
        return out;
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
