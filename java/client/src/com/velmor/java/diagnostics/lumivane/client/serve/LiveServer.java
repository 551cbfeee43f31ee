package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.wire.HttpEndpoint;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import java.io.IOException;
import java.net.BindException;
import java.net.InetSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.Map;

/**
 * The live server, on the agent's small HTTP server ({@link HttpEndpoint}:
 * request heads read without blocking under a deadline, a cap of pending
 * connections per peer, several workers): the page's files, its /api
 * endpoints and /metrics. Every request is checked for the token first (403
 * and no data without it), then for a Host header that names the address it
 * serves on or localhost (421 otherwise: a page of another site that a
 * rebinding DNS name points here gets nothing), then matched against a fixed
 * set of paths (404 for any other). Requests that carry a body are refused
 * unread.
 */
public final class LiveServer implements AutoCloseable {
    /** What a request asks for: the routes, each answering status, type and body. */
    public interface Routes {
        Reply get(String path, String rawQuery) throws IOException;

        Reply post(String path, String rawQuery) throws IOException;

        /** /metrics, in OpenMetrics or the text format. */
        Reply metrics(boolean openMetrics);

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

    private static final Map<String, String> SECURITY = Map.of(
        "Cache-Control", "no-store",
        "X-Content-Type-Options", "nosniff",
        "Referrer-Policy", "no-referrer",
        "X-Frame-Options", "DENY",
        "Content-Security-Policy", "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline';"
                                   + " img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");

    private final ServerSocketChannel reserved;
    private final ServeAddress address;
    private HttpEndpoint server;

    private LiveServer(ServerSocketChannel reserved, ServeAddress address) {
        this.reserved = reserved;
        this.address = address;
    }

    /** Takes the port, or says why not; serves nothing until {@link #start}. */
    public static LiveServer bind(ServeAddress address) {
        ServerSocketChannel s = null;
        try {
            s = ServerSocketChannel.open();
            s.bind(new InetSocketAddress(address.address(), address.port()), 64);
            return new LiveServer(s, address);
        } catch (BindException e) {
            close(s);
            throw new IllegalArgumentException("cannot listen on " + address.hostText() + ":" + address.port()
                                               + ": the port is in use (" + e.getMessage() + ")");
        } catch (IOException e) {
            close(s);
            throw new IllegalArgumentException("cannot listen on " + address.hostText() + ":" + address.port() + ": " + e.getMessage());
        }
    }

    public ServeAddress address() { return address; }

    /** The port actually taken. */
    public int port() { return server != null ? server.port() : reserved.socket().getLocalPort(); }

    public void start(AccessToken token, Routes routes) {
        int port = port();
        HostCheck host = new HostCheck(address.address(), port);
        try {
            // The port is handed over from the reservation that told the user it was free.
            reserved.close();
            server = HttpEndpoint.start(address.address(), port, "Lumivane serve", 4, r -> handle(r, token, routes, host));
        } catch (IOException e) {
            throw new IllegalArgumentException("cannot listen on " + address.hostText() + ":" + port + ": " + e.getMessage());
        }
    }

    private static HttpEndpoint.Response handle(HttpEndpoint.Request r, AccessToken token, Routes routes, HostCheck host) throws IOException {
        String path = r.rawPath();
        String query = r.rawQuery();
        boolean open = routes.metricsOpen() && "/metrics".equals(path);
        if (!open && !token.carriedBy(query, r.all("authorization"))) {
            return reply(Reply.text(403, "forbidden: this server needs its token (the URL it printed)"), Map.of());
        }
        if (!host.accepts(r.header("host"))) {
            return reply(Reply.text(421, "this server answers only requests for the address it serves on or localhost"), Map.of());
        }
        Reply out;
        switch (r.method()) {
            case "GET":
                out = "/metrics".equals(path) ? routes.metrics(MetricsWriter.wantsOpenMetrics(r.header("accept"))) : routes.get(path, query);
                break;
            case "POST":
                out = routes.post(path, query);
                break;
            default:
                return reply(Reply.text(405, "GET or POST"), Map.of("Allow", "GET, POST"));
        }
        return reply(out, Map.of());
    }

    private static HttpEndpoint.Response reply(Reply r, Map<String, String> extra) {
        Map<String, String> h = new java.util.LinkedHashMap<>(SECURITY);
        h.putAll(extra);
        return new HttpEndpoint.Response(r.status(), r.contentType(), r.body(), h);
    }

    private static void close(ServerSocketChannel s) {
        if (s == null) return;
        try {
            s.close();
        } catch (IOException ignored) {
            // nothing is left to release
        }
    }

    @Override public void close() {
        if (server != null) server.close();
        close(reserved);
    }
}
