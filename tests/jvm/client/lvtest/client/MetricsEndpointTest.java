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
    record Probe(String name, String requestLine, String body, List<String> headers, List<Integer> statuses) {}

    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("command_line", MetricsEndpointTest::commandLine)
            .add("token", MetricsEndpointTest::token)
            .add("warnings", MetricsEndpointTest::warnings)
            .add("attach", MetricsEndpointTest::attach)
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
            for (String s : List.of("lumivane_threads{state=\"PARKED\"} ", "lumivane_threads{state=\"BLOCKED ON MONITOR EVENT\"} ",
                                    "lumivane_memory_pool_used_bytes{pool=", "lumivane_gc_collections_total{collector=",
                                    "lumivane_process_cpu_seconds_total ", "lumivane_process_resident_memory_bytes ")) {
                JvmRun.check(a.body().contains(s), "no " + s + " in\n" + a.body());
            }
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
                JvmRun.check(a.body().contains("lumivane_threads") == (c.status == 200), c.name + ": " + a.body());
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
            // A VM without the JDK's HTTP server module: every module the agent and the client's attach need, but that one.
            String withoutHttpServer = "--limit-modules=java.base,java.management,java.management.rmi,jdk.management,"
                                       + "jdk.management.agent,java.instrument";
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
                                  new Case("metrics=" + Http.freePort(), "no metrics endpoint: this VM lacks the module jdk.httpserver",
                                           withoutHttpServer))) {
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
            JvmRun.check(a.status() == 200 && a.body().contains("lumivane_threads{state=\"PARKED\"}"), "after attach: " + a);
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
        JvmRun.check(a.status() == 200 && a.body().contains("lumivane_threads"), "after " + after + " /metrics is not served: " + a);
    }
}
