package lvtest.client;

import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * The agent's own metrics endpoint (agent option metrics=PORT): started with
 * the agent on the command line or by an attach, it serves /metrics in the
 * Prometheus text format and nothing else, prints nothing, refuses bodies,
 * oversized headers and other methods and paths while it goes on serving,
 * says in the option warnings why it could not start, and never keeps the VM
 * from ending.
 */
public final class MetricsEndpointTest {
    /** Connections that send a request head one byte a second and never finish it. */
    static final class Trickle implements AutoCloseable {
        private final List<Socket> sockets = new ArrayList<>();
        private final Thread thread;
        private volatile boolean stop;
        private volatile long sent;

        private Trickle(int port, int n) throws IOException {
            for (int i = 0; i < n; i++) {
                Socket s = new Socket();
                s.connect(new java.net.InetSocketAddress("127.0.0.1", port), 5000);
                sockets.add(s);
            }
            thread = new Thread(() -> {
                byte[] head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ".getBytes(java.nio.charset.StandardCharsets.UTF_8);
                for (int i = 0; !stop; i++) {
                    for (Socket s : sockets) {
                        try {
                            s.getOutputStream().write(head[Math.min(i, head.length - 1)]);
                            sent++;
                        } catch (IOException closedByTheServer) {
                            // the server may close a head that takes too long: that is its right
                        }
                    }
                    try {
                        Thread.sleep(1000);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }, "trickle");
            thread.setDaemon(true);
            thread.start();
        }

        static Trickle start(int port, int n) throws IOException { return new Trickle(port, n); }

        long bytesSent() { return sent; }

        @Override public void close() {
            stop = true;
            thread.interrupt();
            try {
                thread.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            Http.closeAll(sockets);
        }
    }

    record Probe(String name, String requestLine, String body, List<String> headers, List<Integer> statuses) {}

    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("command_line", MetricsEndpointTest::commandLine)
            .add("formats", MetricsEndpointTest::formats)
            .add("slow_peers", MetricsEndpointTest::slowPeers)
            .add("token", MetricsEndpointTest::token)
            .add("warnings", MetricsEndpointTest::warnings)
            .add("without_http_server_module", MetricsEndpointTest::withoutHttpServerModule)
            .add("attach", MetricsEndpointTest::attach)
            .add("port_change", MetricsEndpointTest::portChange)
            .add("beans", MetricsEndpointTest::beans)
            .add("locks_by_class", MetricsEndpointTest::locksByClass)
            .add("vm_still_ends", MetricsEndpointTest::vmStillEnds)
            .run();
    }

    static void commandLine() throws Exception {
        int port = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + port)) {
            Http.Answer a = Http.get(port, "/metrics");
            JvmRun.check(a.status() == 200, "GET /metrics: " + a + "\n" + sample.err());
            JvmRun.check(a.header("content-type").equals("text/plain; version=0.0.4; charset=utf-8"), "type " + a.header("content-type"));
            Http.JvmResult promtool = Http.promtool(a.body());
            JvmRun.check(promtool.exit() == 0, "promtool refuses the endpoint's text: " + promtool.out() + "\n" + a.body());
            StandardFamilies.Scrape scrape = StandardFamilies.check("the in-VM endpoint", a.body());
            // The sample's thread blocked on its ledger, in Java's own state name.
            Double blocked = StandardFamilies.value(scrape, "jvm_threads_state{state=\"BLOCKED\"}");
            JvmRun.check(blocked != null && blocked >= 1, "no BLOCKED thread in jvm_threads_state: " + blocked);
            JvmRun.check(a.body().contains("# HELP lumivane_scrape_duration_seconds "), "no scrape time of our own");
            JvmRun.check(!a.body().contains("lumivane_target_up"), "the in-VM endpoint has no target to be up");

            List<Probe> table = List.of(
                new Probe("the root", "GET / HTTP/1.1", "", List.of(), List.of(404)),
                new Probe("another path", "GET /api/threads HTTP/1.1", "", List.of(), List.of(404)),
                new Probe("a longer path", "GET /metricsx HTTP/1.1", "", List.of(), List.of(404)),
                new Probe("below /metrics", "GET /metrics/../../etc/passwd HTTP/1.1", "", List.of(), List.of(400, 404)),
                new Probe("encoded", "GET /%6detrics HTTP/1.1", "", List.of(), List.of(404)),
                new Probe("POST", "POST /metrics HTTP/1.1", "", List.of(), List.of(405)),
                new Probe("a body", "GET /metrics HTTP/1.1", "y".repeat(5000), List.of(), List.of(413)),
                new Probe("oversized header", "GET /metrics HTTP/1.1", "", List.of("X-Big: " + "b".repeat(512 * 1024)), List.of(-1, 400, 413, 431)),
                new Probe("too many headers", "GET /metrics HTTP/1.1", "", ServeTest.manyHeaders(300), List.of(-1, 400, 413, 431)));
            for (Probe p : table) {
                Http.Answer r = Http.request(port, p.requestLine, p.body, p.headers.toArray(new String[0]));
                JvmRun.check(p.statuses.contains(r.status()), p.name + ": status " + r.status() + ", expected " + p.statuses);
                JvmRun.check(!r.body().contains("lumivane_"), p.name + ": figures in a refusal");
                stillServing(port, p.name);
            }
            Http.Answer head = Http.request(port, "HEAD /metrics HTTP/1.1", "");
            JvmRun.check(head.status() == 200 && head.body().isEmpty(), "HEAD: " + head);
            List<Socket> idle = Http.idleConnections(port, 200);
            try {
                stillServing(port, "200 idle connections");
            } finally {
                Http.closeAll(idle);
            }
            Map<String, Object> version = Json.object(Json.parse(Client.ok("--json", Long.toString(sample.pid), "version").out));
            JvmRun.check(Json.array(version.get("optionWarnings")).isEmpty(), "warnings: " + version.get("optionWarnings"));
            sample.stopAndCheck();
            // Nothing but the launcher's own lines on the VM's standard error.
            for (String l : sample.err().split("\n")) {
                JvmRun.check(l.isEmpty() || l.startsWith("LVLaunchMBean: started "), "the endpoint made noise: " + l + "\n" + sample.err());
            }
        }
    }

    /** A token file (owner-only) that every scrape must then carry as a bearer token. */
    static Path tokenFile(String token, String perms) throws IOException {
        Path dir = Files.createTempDirectory("lv-token");
        Path f = dir.resolve("token");
        Files.writeString(f, token + "\n");
        Files.setPosixFilePermissions(f, PosixFilePermissions.fromString(perms));
        f.toFile().deleteOnExit();
        dir.toFile().deleteOnExit();
        return f;
    }

    static void token() throws Exception {
        String secret = "s3cret-token-of-the-fleet-0123456789";
        Path file = tokenFile(secret, "rw-------");
        int port = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + port + ",metricsTokenFile=" + file)) {
            record Case(String name, String[] headers, int status) {}
            for (Case c : List.of(new Case("no token", new String[0], 403),
                                  new Case("wrong token", new String[] {"Authorization: Bearer nope-nope-nope-nope"}, 403),
                                  new Case("token as a query", new String[0], 403),
                                  new Case("token as Basic", new String[] {"Authorization: Basic " + secret}, 403),
                                  new Case("bearer token", new String[] {"Authorization: Bearer " + secret}, 200))) {
                String target = c.name.equals("token as a query") ? "/metrics?token=" + secret : "/metrics";
                Http.Answer a = Http.get(port, target, c.headers);
                JvmRun.check(a.status() == c.status, c.name + ": status " + a.status() + ", expected " + c.status);
                JvmRun.check(a.body().contains("jvm_threads_state") == (c.status == 200), c.name + ": " + a.body());
            }
            sample.stopAndCheck();
        }
    }

    static void warnings() throws Exception {
        Path shared = tokenFile("a-token-others-may-read-0123456789", "rw-r--r--");
        Path empty = tokenFile("short", "rw-------");
        try (ServerSocket taken = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            int busy = taken.getLocalPort();
            int[] free = {Http.freePort(), Http.freePort(), Http.freePort()};
            record Case(String options, String warning, String... jvmOptions) {}
            for (Case c : List.of(new Case("metrics=" + busy, "no metrics endpoint on 127.0.0.1:" + busy + ": "),
                                  new Case("metrics=70000", "ignoring bad option value metrics=70000"),
                                  new Case("metrics=example.org:80", "ignoring bad option value metrics=example.org:80"),
                                  new Case("metrics=0.0.0.0:" + free[0], "no metrics endpoint on 0.0.0.0:" + free[0]
                                           + ": an address other than loopback needs metricsTokenFile=FILE"),
                                  new Case("metrics=" + free[1] + ",metricsTokenFile=" + shared, "no metrics endpoint on 127.0.0.1:"
                                           + free[1] + ": " + shared + " may be read or written by others than its owner"),
                                  new Case("metrics=" + free[2] + ",metricsTokenFile=" + empty, "no metrics endpoint on 127.0.0.1:"
                                           + free[2] + ": " + empty + " holds no token"),
                                  new Case("metrics=" + Http.freePort() + ",metricsTokenFile=", "ignoring bad option value metricsTokenFile="),
                                  new Case("metrics=" + Http.freePort() + ",metricsBeans=not a pattern",
                                           "ignoring bad option value metricsBeans=not a pattern"))) {
                try (Sample sample = Sample.withAgent(c.options, c.jvmOptions)) {
                    Map<String, Object> v = Json.object(Json.parse(Client.ok("--json", Long.toString(sample.pid), "version").out));
                    List<Object> w = Json.array(v.get("optionWarnings"));
                    JvmRun.check(w.stream().anyMatch(x -> ((String) x).startsWith(c.warning)), c.options + ": warnings " + w);
                    for (int f : free) JvmRun.check(Http.get(f, "/metrics").status() == -1, c.options + ": port " + f + " served all the same");
                    sample.stopAndCheck();
                }
            }
        }
    }

    static void attach() throws Exception {
        int port = Http.freePort();
        try (Sample sample = Sample.plain()) {
            JvmRun.check(Http.get(port, "/metrics").status() == -1, "something listens on " + port + " already");
            Client.ok("--agent-options", "metrics=" + port, Long.toString(sample.pid), "version");
            Http.Answer a = Http.get(port, "/metrics");
            JvmRun.check(a.status() == 200 && a.body().contains("jvm_threads_state{state=\"WAITING\"}"), "after attach: " + a);
            sample.stopAndCheck();
        }
    }

    static void vmStillEnds() {
        int port = Http.freePort();
        List<String> cmd = JvmRun.javaCommand(List.of(JvmRun.agentPath("metrics=" + port)), JvmRun.classPath(),
                                              "lvtest.client.ShortLived", List.of());
        JvmRun.Result r = JvmRun.exec(cmd, 60);
        r.assertExit(0);
        r.check(r.out.equals("short-lived done\n"), "output");
    }

    static void stillServing(int port, String after) {
        Http.Answer a = Http.get(port, "/metrics");
        JvmRun.check(a.status() == 200 && a.body().contains("jvm_threads_state"), "after " + after + " /metrics is not served: " + a);
    }

    /** OpenMetrics when the Accept header asks for it (Prometheus's own header), gzip when asked. */
    static void formats() throws Exception {
        int port = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + port)) {
            Http.Answer om = Http.get(port, "/metrics", PROMETHEUS_ACCEPT);
            JvmRun.check(om.status() == 200, "OpenMetrics: " + om);
            JvmRun.check(om.header("content-type").equals("application/openmetrics-text; version=1.0.0; charset=utf-8"),
                         "type " + om.header("content-type"));
            JvmRun.check(om.body().endsWith("\n# EOF\n") && om.body().indexOf("# EOF") == om.body().length() - 6, "no single # EOF at the end");
            for (String line : List.of("# TYPE jvm_threads_started counter\n", "# TYPE jvm_runtime info\n",
                                       "# TYPE jvm_gc_collection_seconds summary\n", "# UNIT jvm_memory_used_bytes bytes\n")) {
                JvmRun.check(om.body().contains(line), "no " + line.trim() + " in the OpenMetrics answer");
            }
            JvmRun.check(om.body().matches("(?s).*\njvm_threads_started_created [0-9.eE+]+\n.*"), "no _created of a counter");
            JvmRun.check(om.body().matches("(?s).*\njvm_runtime_info\\{runtime=.*"), "no jvm_runtime_info sample");
            Http.Answer text = Http.get(port, "/metrics", "Accept: text/plain");
            JvmRun.check(text.header("content-type").equals("text/plain; version=0.0.4; charset=utf-8") && !text.body().contains("# EOF"),
                         "text format: " + text.header("content-type"));
            Http.Answer zipped = Http.get(port, "/metrics", "Accept-Encoding: gzip");
            JvmRun.check("gzip".equals(zipped.header("content-encoding")), "no gzip when asked: " + zipped.headers());
            JvmRun.check(Http.get(port, "/metrics").header("content-encoding") == null, "gzip unasked");
            sample.stopAndCheck();
        }
    }

    /** What a Prometheus 2 scrape sends. */
    static final String PROMETHEUS_ACCEPT = "Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
                                            + "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

    /**
     * Peers that send their request head a byte a second, more of them than
     * there are workers, with a token file too: every scrape is still answered
     * at once, and no worker waits on a head.
     */
    static void slowPeers() throws Exception {
        String secret = "s3cret-token-of-the-fleet-0123456789";
        Path file = tokenFile(secret, "rw-------");
        int port = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + port + ",metricsTokenFile=" + file);
             Trickle trickle = Trickle.start(port, 32)) {
            Thread.sleep(1500);
            for (int i = 0; i < 5; i++) {
                long t0 = System.nanoTime();
                Http.Answer a = Http.get(port, "/metrics", "Authorization: Bearer " + secret);
                long ms = (System.nanoTime() - t0) / 1_000_000L;
                JvmRun.check(a.status() == 200, "a scrape beside trickling peers: " + a.status());
                // Prometheus's default scrape timeout is 10 s; today's answer comes in milliseconds.
                JvmRun.check(ms < 5000, "a scrape beside trickling peers took " + ms + " ms");
                Thread.sleep(1000);
            }
            JvmRun.check(trickle.bytesSent() > 0, "the trickle sent nothing");
            sample.stopAndCheck();
        }
    }

    /** The endpoint is the agent's own: a VM without the JDK's HTTP server module serves it all the same. */
    static void withoutHttpServerModule() throws Exception {
        int port = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + port, "--limit-modules=java.base,java.management,java.management.rmi,"
                                                                 + "jdk.management,jdk.management.agent,java.instrument")) {
            Http.Answer a = Http.get(port, "/metrics");
            JvmRun.check(a.status() == 200 && a.body().contains("jvm_threads_state"), "without jdk.httpserver: " + a);
            sample.stopAndCheck();
        }
    }

    /** metrics= changed on a loaded agent: the new port listens before the old one closes, and the client's answer says so. */
    static void portChange() throws Exception {
        int first = Http.freePort();
        int second = Http.freePort();
        try (Sample sample = Sample.withAgent("metrics=" + first)) {
            JvmRun.check(Http.get(first, "/metrics").status() == 200, "first port");
            JvmRun.Result r = Client.ok("--agent-options", "metrics=" + second, Long.toString(sample.pid), "version");
            JvmRun.check(r.err.contains("lumivane: agent options: metrics endpoint moved: 127.0.0.1:" + first + " closed, 127.0.0.1:"
                                        + second + " listening"), "the move is not said: " + r.err);
            JvmRun.check(Http.get(second, "/metrics").status() == 200, "second port");
            JvmRun.check(Http.get(first, "/metrics").status() == -1, "the old port still answers");
            // A port that cannot be taken leaves the running one on, and says so.
            try (ServerSocket taken = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
                JvmRun.Result busy = Client.ok("--agent-options", "metrics=" + taken.getLocalPort(), Long.toString(sample.pid), "version");
                JvmRun.check(busy.err.contains("no metrics endpoint on 127.0.0.1:" + taken.getLocalPort()) && busy.err.contains(
                    "127.0.0.1:" + second + " still serves"), "a busy port: " + busy.err);
                JvmRun.check(Http.get(second, "/metrics").status() == 200, "the running port after a refused move");
            }
            sample.stopAndCheck();
        }
    }

    /** metricsBeans: the application's own beans as the JMX exporter names them, 10 000 matches bounded. */
    static void beans() throws Exception {
        int port = Http.freePort();
        try (Child app = Child.plain("lvtest.client.BeansApp")) {
            Client.ok("--agent-options", "metrics=" + port + ",metricsBeans=lvtest:type=Orders,*;lvtest:type=Crowd,*", app.pidText(), "version");
            Http.Answer a = Http.get(port, "/metrics");
            JvmRun.check(a.status() == 200, "with beans: " + a);
            Http.JvmResult promtool = Http.promtool(a.body());
            JvmRun.check(promtool.exit() == 0, "promtool refuses the beans: " + promtool.out());
            StandardFamilies.Scrape s = StandardFamilies.read(a.body());
            JvmRun.check(Double.valueOf(41).equals(StandardFamilies.value(s, "lvtest_orders_orders_placed_total{shop=\"\\\"north\\\"\"}")),
                         "the counter: " + a.body().lines().filter(l -> l.contains("lvtest_orders") || l.contains("beans")).toList());
            JvmRun.check("counter".equals(s.types().get("lvtest_orders_orders_placed_total")), "counter type");
            JvmRun.check("gauge".equals(s.types().get("lvtest_orders_open_carts")), "gauge type");
            JvmRun.check(Double.valueOf(1).equals(StandardFamilies.value(s, "lvtest_orders_accepting{shop=\"\\\"north\\\"\"}")), "boolean");
            JvmRun.check(!a.body().contains("lvtest_orders_manager"), "a string exported");
            long crowd = s.values().keySet().stream().filter(k -> k.startsWith("lvtest_crowd_")).count();
            JvmRun.check(crowd > 0 && crowd <= 2000, "crowd series " + crowd);
            Double unread = StandardFamilies.value(s, "lumivane_metrics_beans_unread");
            JvmRun.check(unread != null && unread > 0 && unread + crowd / 2 + 1 >= BeansApp.CROWD, "unread " + unread + ", read " + crowd);
            app.ask("orders 9");
            Http.Answer later = Http.get(port, "/metrics");
            JvmRun.check(later.body().contains("lvtest_orders_orders_placed_total{shop=\"\\\"north\\\"\"} 50\n"), "the counter moved");
            app.quit();
        }
    }

    static final String SYNC_WAITS = "lumivane_lock_waits_total{kind=\"monitor_enter\",class=\"lvtest.client.ContendedApp$SyncLock\"}";
    static final String SYNC_SECONDS = "lumivane_lock_wait_seconds_total{kind=\"monitor_enter\",class=\"lvtest.client.ContendedApp$SyncLock\"}";

    static boolean parked(StandardFamilies.Scrape s) {
        return s.values().entrySet().stream()
            .anyMatch(e -> e.getKey().startsWith("lumivane_lock_waits_total{kind=\"lock_park\"") && e.getValue() > 0);
    }

    /**
     * Lock waits by class from both endpoints while the page's lock switch is
     * on against the contended fixture, and from neither before nor after:
     * a scrape alone never starts a recording.
     */
    static void locksByClass() throws Exception {
        int port = Http.freePort();
        int servePort = Http.freePort();
        try (Child app = Child.withAgentOptions("lvtest.client.ContendedApp", "metrics=" + port);
             Serve serve = Serve.start(app.pid, "--port", Integer.toString(servePort), "--metrics-open")) {
            ServeTest.waitForSamples(serve);
            int[] ports = {port, servePort};
            for (int p : ports) {
                Http.Answer a = Http.get(p, "/metrics");
                JvmRun.check(a.status() == 200 && a.body().contains("jvm_threads_state"), p + " before the switch: " + a);
                JvmRun.check(!a.body().contains("lumivane_lock_wait"), p + ": lock families before the switch");
            }
            Http.Answer on = Http.request(servePort, "POST /api/locks?on=true&token=" + serve.token + " HTTP/1.1", "");
            JvmRun.check(on.status() == 200, "lock sampling: " + on);
            for (int p : ports) {
                String where = p == port ? "the agent's endpoint" : "the serve endpoint";
                StandardFamilies.Scrape s = null;
                Http.Answer a = null;
                // The stream's first events come within a holder's cycle or two; a loaded machine gets half a minute.
                for (long end = System.nanoTime() + 30_000_000_000L; System.nanoTime() < end; Thread.sleep(250)) {
                    a = Http.get(p, "/metrics");
                    s = StandardFamilies.read(a.body());
                    Double w = StandardFamilies.value(s, SYNC_WAITS);
                    Double t = StandardFamilies.value(s, SYNC_SECONDS);
                    if (w != null && w > 0 && t != null && t > 0 && parked(s)) break;
                }
                Double w = StandardFamilies.value(s, SYNC_WAITS);
                Double t = StandardFamilies.value(s, SYNC_SECONDS);
                JvmRun.check(w != null && w > 0 && t != null && t > 0, where + ": the contended monitor's class: " + w + " waits, " + t + " s\n"
                             + a.body().lines().filter(l -> l.contains("lumivane_lock")).toList());
                JvmRun.check("counter".equals(s.types().get("lumivane_lock_waits_total"))
                             && "counter".equals(s.types().get("lumivane_lock_wait_seconds_total")), where + ": types " + s.types());
                // The ReentrantLock's contenders park: a series of their own kind.
                JvmRun.check(parked(s), where + ": no parked lock waits");
                long series = s.values().keySet().stream().filter(k -> k.startsWith("lumivane_lock_waits_total{")).count();
                JvmRun.check(series <= 200 + 4, where + ": " + series + " series");
                Http.JvmResult promtool = Http.promtool(a.body());
                JvmRun.check(promtool.exit() == 0, where + ": promtool refuses the lock families: " + promtool.out());
                // The counters only grow while the stream runs.
                Thread.sleep(500);
                Double later = StandardFamilies.value(StandardFamilies.read(Http.get(p, "/metrics").body()), SYNC_WAITS);
                JvmRun.check(later != null && later >= w, where + ": the counter went from " + w + " to " + later);
                Http.Answer om = Http.get(p, "/metrics", PROMETHEUS_ACCEPT);
                for (String line : List.of("# TYPE lumivane_lock_waits counter\n", "# TYPE lumivane_lock_wait_seconds counter\n",
                                           "# UNIT lumivane_lock_wait_seconds seconds\n", "\n" + SYNC_WAITS + " ", "\n" + SYNC_SECONDS + " ",
                                           "\n" + SYNC_WAITS.replace("_total{", "_created{") + " ")) {
                    JvmRun.check(om.body().contains(line), where + ": no " + line.trim() + " in the OpenMetrics answer");
                }
                JvmRun.check(om.body().endsWith("\n# EOF\n"), where + ": OpenMetrics without its # EOF");
                System.out.println(where + ": " + w + " waits, " + t + " s on the contended monitor's class");
            }
            Http.Answer off = Http.request(servePort, "POST /api/locks?on=false&token=" + serve.token + " HTTP/1.1", "");
            JvmRun.check(off.status() == 200, "lock sampling off: " + off);
            for (int p : ports) {
                for (String accept : List.of("Accept: text/plain", PROMETHEUS_ACCEPT)) {
                    Http.Answer a = Http.get(p, "/metrics", accept);
                    JvmRun.check(a.status() == 200 && !a.body().contains("lumivane_lock_wait"), p + ": lock families after the switch went off");
                }
            }
            app.quit();
        }
    }
}
