package lvtest.client;

import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * {@code lumivane PID serve} against the sample, unsound inputs first: each
 * case of one table. Command lines that must be refused are refused with the
 * reason before anything attaches (the sample's process never maps the
 * library); requests without the token, with paths that try to leave the
 * static folder, with oversized headers or bodies, and 200 idle connections
 * get 403/404/4xx or a closed connection, and the server goes on serving the
 * page. The /api records are the commands' --json records; the target's exit
 * ends the server with exit code 3.
 */
public final class ServeTest {
    record Refusal(String name, List<String> options, String message) {}

    record Probe(String name, String requestLine, String body, List<String> headers, List<Integer> statuses, String mustNotContain) {}

    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("refused_before_attach", ServeTest::refusedBeforeAttach)
            .add("serves_the_sample", ServeTest::servesTheSample)
            .add("slow_peers", ServeTest::slowPeers)
            .run();
    }

    /**
     * 32 peers that send their request heads a byte a second, without the
     * token as an attacker would: the page's requests are still answered at
     * once, and /metrics is too.
     */
    static void slowPeers() throws Exception {
        try (Sample sample = Sample.withAgent(null);
             Serve serve = Serve.start(sample.pid, "--port", Integer.toString(Http.freePort()));
             MetricsEndpointTest.Trickle trickle = MetricsEndpointTest.Trickle.start(serve.port, 32)) {
            waitForSamples(serve);
            Thread.sleep(1500);
            for (int i = 0; i < 5; i++) {
                for (String path : List.of("/api/status", "/api/threads", "/metrics")) {
                    long t0 = System.nanoTime();
                    Http.Answer a = Http.get(serve.port, path + "?token=" + serve.token);
                    long ms = (System.nanoTime() - t0) / 1_000_000L;
                    check(a.status() == 200, path + " beside trickling peers: " + a.status(), serve);
                    // The page asks every second; today's answers come in milliseconds.
                    check(ms < 5000, path + " beside trickling peers took " + ms + " ms", serve);
                }
                Thread.sleep(1000);
            }
            check(trickle.bytesSent() > 0, "the trickle sent nothing", serve);
            sample.stopAndCheck();
            serve.waitFor(60);
        }
    }

    static void refusedBeforeAttach() throws Exception {
        try (ServerSocket taken = new ServerSocket(0, 1, InetAddress.getLoopbackAddress()); Sample plain = Sample.plain()) {
            int busy = taken.getLocalPort();
            List<Refusal> table = List.of(
                new Refusal("port 0", List.of("--port", "0"), "--port must be from 1 to 65535: 0"),
                new Refusal("port above 65535", List.of("--port", "65536"), "--port must be from 1 to 65535: 65536"),
                new Refusal("negative port", List.of("--port", "-1"), "--port must be from 1 to 65535: -1"),
                new Refusal("port in use", List.of("--port", Integer.toString(busy)),
                            "cannot listen on 127.0.0.1:" + busy + ": the port is in use"),
                new Refusal("address not local without --bind", List.of("--port", "10.255.1.2:8080"),
                            "10.255.1.2 is not a loopback address: give --bind 10.255.1.2 to listen on it"),
                new Refusal("all addresses without --bind", List.of("--port", "0.0.0.0:8080"),
                            "0.0.0.0 is not a loopback address: give --bind 0.0.0.0 to listen on it"),
                new Refusal("--bind to another machine's address", List.of("--bind", "203.0.113.77"),
                            "203.0.113.77 is not an address of this machine"),
                new Refusal("interval 0", List.of("--interval", "0"), "--interval must be from 1 to 3600 seconds"),
                new Refusal("history 0", List.of("--history", "0"), "--history must be from 1 to 1440 minutes"));
            for (Refusal c : table) {
                List<String> cmd = new ArrayList<>(List.of(Long.toString(plain.pid), "serve"));
                cmd.addAll(c.options);
                JvmRun.Result r = Client.run(cmd.toArray(new String[0]));
                r.check(r.exit == 2, c.name + ": exit " + r.exit + ", expected 2");
                r.check(r.errLines().stream().anyMatch(l -> l.startsWith("lumivane: " + c.message)),
                        c.name + ": no line 'lumivane: " + c.message + "'");
                r.check(r.out.isEmpty(), c.name + ": output on a refusal");
                String maps = Files.readString(Path.of("/proc", Long.toString(plain.pid), "maps"), StandardCharsets.ISO_8859_1);
                r.check(!maps.contains("liblumivane"), c.name + ": the agent was loaded into the target before the refusal");
                System.out.println("refused: " + c.name);
            }
            plain.stopAndCheck();
        }
    }

    static void servesTheSample() throws Exception {
        try (Sample sample = Sample.withAgent(null); Serve serve = Serve.start(sample.pid, "--port", Integer.toString(Http.freePort()))) {
            int port = serve.port;
            String t = serve.token;
            String secret = "\"threads\"";
            List<Probe> table = List.of(
                new Probe("page without token", "GET / HTTP/1.1", "", List.of(), List.of(403), "<html"),
                new Probe("records without token", "GET /api/threads HTTP/1.1", "", List.of(), List.of(403), "lv-sleeper"),
                new Probe("metrics without token", "GET /metrics HTTP/1.1", "", List.of(), List.of(403), "lumivane_"),
                new Probe("wrong token", "GET /api/threads?token=" + "0".repeat(32) + " HTTP/1.1", "", List.of(), List.of(403), "lv-sleeper"),
                new Probe("token one digit short", "GET /api/threads?token=" + t.substring(1) + " HTTP/1.1", "", List.of(), List.of(403), "lv-"),
                new Probe("wrong bearer", "GET /api/process HTTP/1.1", "", List.of("Authorization: Bearer nope"), List.of(403), "cpuTime"),
                new Probe("token as Basic", "GET /api/process HTTP/1.1", "", List.of("Authorization: Basic " + t), List.of(403), "cpuTime"),
                new Probe("dot-dot", "GET /../../../../etc/passwd?token=" + t + " HTTP/1.1", "", List.of(), List.of(400, 404), "root:"),
                new Probe("encoded dot-dot", "GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd?token=" + t + " HTTP/1.1", "", List.of(), List.of(404), "root:"),
                new Probe("encoded slashes", "GET /..%2f..%2f..%2fetc%2fpasswd?token=" + t + " HTTP/1.1", "", List.of(), List.of(404), "root:"),
                new Probe("double encoding", "GET /%252e%252e/%252e%252e/etc/passwd?token=" + t + " HTTP/1.1", "", List.of(), List.of(404), "root:"),
                new Probe("from a served file upwards", "GET /live.js/../../../../etc/passwd?token=" + t + " HTTP/1.1", "", List.of(), List.of(400, 404), "root:"),
                new Probe("a class of the jar", "GET /com/velmor/java/diagnostics/lumivane/client/serve/LiveServer.class?token=" + t + " HTTP/1.1",
                          "", List.of(), List.of(404), "\u00ca\u00fe"),
                new Probe("the jar's manifest", "GET /META-INF/MANIFEST.MF?token=" + t + " HTTP/1.1", "", List.of(), List.of(404), "Main-Class"),
                new Probe("absolute file path", "GET //etc/passwd?token=" + t + " HTTP/1.1", "", List.of(), List.of(400, 404), "root:"),
                new Probe("unknown endpoint", "GET /api/secrets?token=" + t + " HTTP/1.1", "", List.of(), List.of(404), secret),
                new Probe("oversized header", "GET /?token=" + t + " HTTP/1.1", "", List.of("X-Big: " + "a".repeat(64 * 1024)),
                          List.of(-1, 400, 413, 431), "<html"),
                new Probe("too many headers", "GET /?token=" + t + " HTTP/1.1", "", manyHeaders(300), List.of(-1, 400, 413, 431), "<html"),
                new Probe("a body", "POST /api/histogram?token=" + t + " HTTP/1.1", "x".repeat(1000), List.of(), List.of(413), "classes"),
                new Probe("another method", "DELETE /api/threads?token=" + t + " HTTP/1.1", "", List.of(), List.of(405), "lv-sleeper"));
            for (Probe p : table) {
                Http.Answer a = Http.request(port, p.requestLine, p.body, p.headers.toArray(new String[0]));
                check(p.statuses.contains(a.status()), p.name + ": status " + a.status() + ", expected one of " + p.statuses, serve);
                check(!a.body().contains(p.mustNotContain), p.name + ": the answer holds data: " + a.body(), serve);
                stillServing(serve, p.name);
                System.out.println("probe: " + p.name + " -> " + a.status());
            }

            List<Socket> idle = Http.idleConnections(port, 200);
            try {
                stillServing(serve, "200 idle connections");
            } finally {
                Http.closeAll(idle);
            }

            // The records are those of --json.
            waitForSamples(serve);
            Http.Answer threads = Http.get(port, "/api/threads", "Authorization: Bearer " + t);
            check(threads.status() == 200 && threads.header("content-type").startsWith("application/json"), "threads: " + threads, serve);
            Map<String, Object> api = Json.object(Json.parse(threads.body()));
            JvmRun.Result cli = Client.ok("--json", Long.toString(sample.pid), "threads");
            Map<String, Object> json = Json.object(Json.parse(cli.out));
            check(api.keySet().equals(json.keySet()), "threads keys " + api.keySet() + " vs " + json.keySet(), serve);
            check(Json.object(Json.array(api.get("threads")).get(0)).keySet()
                      .equals(Json.object(Json.array(json.get("threads")).get(0)).keySet()), "thread entry keys differ", serve);
            // The automatic source on an escape-analysing HotSpot.
            Expect.sampleThreads(new JvmRun.Result(0, threads.body(), "", List.of("GET /api/threads")), "THREAD_MXBEAN");
            Map<String, Object> process = Json.object(Json.parse(Http.get(port, "/api/process?token=" + t).body()));
            Map<String, Object> processCli = Json.object(Json.parse(Client.ok("--json", Long.toString(sample.pid), "process").out));
            check(process.keySet().equals(processCli.keySet()), "process keys " + process.keySet() + " vs " + processCli.keySet(), serve);
            check(Json.number(process.get("pid")) == sample.pid, "pid in /api/process", serve);

            Http.Answer metrics = Http.get(port, "/metrics?token=" + t);
            check(metrics.status() == 200 && metrics.header("content-type").startsWith("text/plain; version=0.0.4"), "metrics: " + metrics, serve);
            Http.JvmResult promtool = Http.promtool(metrics.body());
            check(promtool.exit() == 0, "promtool refuses the server's metrics: " + promtool.out() + "\n" + metrics.body(), serve);
            check(metrics.body().contains("lumivane_target_up 1\n") && metrics.body().contains("jvm_threads_state{state=\"WAITING\"}"),
                  "metrics lack the target's figures:\n" + metrics.body(), serve);
            StandardFamilies.check("serve's /metrics", metrics.body());

            // The target stops answering (SIGSTOP): within two intervals the server says so and /metrics
            // says the target is down; once it goes on (SIGCONT), it is live again.
            signal("STOP", sample.pid);
            try {
                long stopped = System.nanoTime();
                String state = awaitState(serve, "NOT_ANSWERING", 10_000);
                long millis = (System.nanoTime() - stopped) / 1_000_000L;
                check("NOT_ANSWERING".equals(state), "a stopped target shown as " + state, serve);
                check(millis <= 2000 + 250, "a stopped target shown as not answering after " + millis + " ms", serve);
                Http.Answer down = Http.get(port, "/metrics?token=" + t);
                check(down.body().contains("lumivane_target_up 0\n") && !down.body().contains("jvm_threads_state{"),
                      "metrics of a target that does not answer:\n" + down.body(), serve);
            } finally {
                signal("CONT", sample.pid);
            }
            check("LIVE".equals(awaitState(serve, "LIVE", 10_000)), "the target did not come back", serve);

            // The target exits: the server says so and ends with exit code 3.
            sample.stopAndCheck();
            int code = serve.waitFor(60);
            check(code == 3, "serve exit " + code + ", expected 3", serve);
            check(serve.err().contains("lumivane: the target VM " + sample.pid + " has exited; stopped serving"),
                  "no exit message", serve);
        }
    }

    static void signal(String name, long pid) throws Exception {
        Process k = new ProcessBuilder("kill", "-" + name, Long.toString(pid)).inheritIO().start();
        JvmRun.check(k.waitFor() == 0, "kill -" + name + " " + pid);
    }

    /** Polls /api/status until its state is the one named or the time is up; answers the last state seen. */
    static String awaitState(Serve serve, String wanted, long millis) throws InterruptedException {
        long end = System.nanoTime() + millis * 1_000_000L;
        String state = null;
        while (System.nanoTime() < end) {
            Http.Answer a = Http.get(serve.port, "/api/status?token=" + serve.token);
            if (a.status() == 200) state = (String) Json.object(Json.parse(a.body())).get("state");
            if (wanted.equals(state)) return state;
            Thread.sleep(50);
        }
        return state;
    }

    static List<String> manyHeaders(int n) {
        List<String> h = new ArrayList<>();
        for (int i = 0; i < n; i++) h.add("X-H" + i + ": " + i);
        return h;
    }

    static void waitForSamples(Serve serve) throws InterruptedException {
        for (int i = 0; i < 100; i++) {
            Http.Answer a = Http.get(serve.port, "/api/status?token=" + serve.token);
            if (a.status() == 200 && Json.number(Json.object(Json.parse(a.body())).get("samples")) >= 2) return;
            Thread.sleep(100);
        }
        throw new AssertionError("no samples within 10 s\n" + serve.err());
    }

    static void stillServing(Serve serve, String after) {
        Http.Answer page = Http.get(serve.port, "/?token=" + serve.token);
        check(page.status() == 200 && page.body().contains("<title>lumivane live view</title>"),
              "after " + after + " the page is no longer served: " + page.status() + " " + page.body(), serve);
    }

    static void check(boolean cond, String what, Serve serve) {
        if (!cond) throw new AssertionError(what + "\n--- serve stderr ---\n" + serve.err());
    }
}
