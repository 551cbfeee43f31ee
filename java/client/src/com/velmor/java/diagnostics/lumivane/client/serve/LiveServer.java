package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import com.sun.net.httpserver.Headers;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.BindException;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * The live server, on the JDK's own HTTP server: the page's files, its /api
 * endpoints and /metrics, every request checked for the token first (403 and
 * no data without it), then matched against a fixed set of paths (404 for any
 * other). Requests that carry a body are refused unread.
 *
 * The JDK server's limits are set for this process before it is first used:
 * at most 64 request headers of 16 KiB in all, 10 s to send a request, idle
 * connections closed after 30 s.
 */
public final class LiveServer implements AutoCloseable {
    /** What a request asks for: the routes, each answering status, type and body. */
    public interface Routes {
        Reply get(String path, String rawQuery) throws IOException;

        Reply post(String path, String rawQuery) throws IOException;

        /** Whether /metrics is served without the token. */
        boolean metricsOpen();
    }

    /** One answer. */
    public record Reply(int status, String contentType, byte[] body) {
        public static Reply json(int status, Object value) {
            try {
                // The channel's writer: pure ASCII, every other character a \\u escape.
                return new Reply(status, "application/json; charset=utf-8",
                                 JsonWriter.write(value).getBytes(StandardCharsets.US_ASCII));
            } catch (JsonWriter.UnwritableException e) {
                return text(500, "cannot write JSON: " + e.getMessage());
            }
        }

        public static Reply text(int status, String text) {
            return new Reply(status, "text/plain; charset=utf-8", (text + "\n").getBytes(StandardCharsets.UTF_8));
        }
    }

    private static final Map<String, String> LIMITS = Map.of(
        "sun.net.httpserver.maxReqHeaders", "64",
        "sun.net.httpserver.maxReqHeaderSize", "16384",
        "sun.net.httpserver.maxReqTime", "10",
        "sun.net.httpserver.idleInterval", "30");

    private final HttpServer server;
    private final ExecutorService executor;
    private final ServeAddress address;

    private LiveServer(HttpServer server, ServeAddress address) {
        this.server = server;
        this.address = address;
        this.executor = Executors.newFixedThreadPool(4, r -> {
            Thread t = new Thread(r, "lumivane-serve");
            t.setDaemon(true);
            return t;
        });
    }

    /** Takes the port, or says why not; serves nothing until {@link #start}. */
    public static LiveServer bind(ServeAddress address) {
        for (Map.Entry<String, String> e : LIMITS.entrySet()) {
            if (System.getProperty(e.getKey()) == null) System.setProperty(e.getKey(), e.getValue());
        }
        try {
            return new LiveServer(HttpServer.create(new InetSocketAddress(address.address(), address.port()), 64), address);
        } catch (BindException e) {
            throw new IllegalArgumentException("cannot listen on " + address.hostText() + ":" + address.port()
                                               + ": the port is in use (" + e.getMessage() + ")");
        } catch (IOException e) {
            throw new IllegalArgumentException("cannot listen on " + address.hostText() + ":" + address.port() + ": " + e.getMessage());
        }
    }

    public ServeAddress address() { return address; }

    /** The port actually taken. */
    public int port() { return server.getAddress().getPort(); }

    public void start(AccessToken token, Routes routes) {
        server.setExecutor(executor);
        server.createContext("/", exchange -> handle(exchange, token, routes));
        server.start();
    }

    private static void handle(HttpExchange exchange, AccessToken token, Routes routes) throws IOException {
        try (exchange) {
            Headers h = exchange.getRequestHeaders();
            String path = exchange.getRequestURI().getRawPath();
            String query = exchange.getRequestURI().getRawQuery();
            boolean open = routes.metricsOpen() && "/metrics".equals(path);
            if (!open && !token.carriedBy(query, h.get("Authorization"))) {
                send(exchange, Reply.text(403, "forbidden: this server needs its token (the URL it printed)"), true);
                return;
            }
            String length = h.getFirst("Content-Length");
            if (h.containsKey("Transfer-Encoding") || (length != null && !length.equals("0"))) {
                send(exchange, Reply.text(413, "no request body is taken here"), true);
                return;
            }
            Reply r;
            switch (exchange.getRequestMethod()) {
                case "GET":
                    r = routes.get(path, query);
                    break;
                case "POST":
                    r = routes.post(path, query);
                    break;
                default:
                    exchange.getResponseHeaders().set("Allow", "GET, POST");
                    r = Reply.text(405, "GET or POST");
            }
            send(exchange, r, false);
        }
    }

    private static void send(HttpExchange exchange, Reply r, boolean close) throws IOException {
        Headers out = exchange.getResponseHeaders();
        out.set("Content-Type", r.contentType());
        out.set("Cache-Control", "no-store");
        out.set("X-Content-Type-Options", "nosniff");
        out.set("Referrer-Policy", "no-referrer");
        out.set("X-Frame-Options", "DENY");
        out.set("Content-Security-Policy", "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline';"
                                           + " img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
        // A refused request's connection is not kept: what it still sends is not read as a request.
        if (close) out.set("Connection", "close");
        exchange.sendResponseHeaders(r.status(), r.body().length == 0 ? -1 : r.body().length);
        if (r.body().length > 0) {
            try (OutputStream os = exchange.getResponseBody()) {
                os.write(r.body());
            }
        }
    }

    @Override public void close() {
        server.stop(0);
        executor.shutdownNow();
    }
}
