package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import com.velmor.java.diagnostics.lumivane.agent.wire.PrometheusText;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Supplier;

/**
 * The HTTP side of the in-VM endpoint, on the JDK's own server. Only loaded
 * once the module is known to be there. Requests are answered one at a time
 * on one daemon thread; a request that carries a body is refused before it is
 * read; the JDK server's own limits cap the header size and close idle and
 * half-sent connections.
 */
final class MetricsServer implements AutoCloseable {
    private final HttpServer server;
    private final ExecutorService executor;

    private MetricsServer(HttpServer server, ExecutorService executor) {
        this.server = server;
        this.executor = executor;
    }

    /** {@code token}: the bearer token every scrape must carry, or null for none. */
    static MetricsServer start(MetricsAddress address, String token, Supplier<String> body) throws IOException {
        HttpServer server = HttpServer.create(new InetSocketAddress(address.inetAddress(), address.port()), 16);
        ExecutorService executor = Executors.newSingleThreadExecutor(r -> {
            Thread t = new Thread(r, "lumivane-metrics");
            t.setDaemon(true);
            return t;
        });
        server.setExecutor(executor);
        server.createContext("/", exchange -> answer(exchange, token, body));
        // The server's dispatcher thread takes the daemon status of the thread
        // that starts it: started from a daemon, it never keeps the VM alive.
        AtomicReference<RuntimeException> failure = new AtomicReference<>();
        Thread starter = new Thread(() -> {
            try {
                server.start();
            } catch (RuntimeException e) {
                failure.set(e);
            }
        }, "lumivane-metrics-start");
        starter.setDaemon(true);
        starter.start();
        try {
            starter.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        if (failure.get() != null) {
            server.stop(0);
            executor.shutdownNow();
            throw failure.get();
        }
        return new MetricsServer(server, executor);
    }

    private static void answer(HttpExchange exchange, String token, Supplier<String> body) throws IOException {
        try (exchange) {
            if (token != null && !MetricsToken.carried(token, exchange.getRequestHeaders().get("Authorization"))) {
                plain(exchange, 403, "forbidden: scrapes here carry the token of metricsTokenFile as a bearer token\n");
                return;
            }
            String method = exchange.getRequestMethod();
            String length = exchange.getRequestHeaders().getFirst("Content-Length");
            if (exchange.getRequestHeaders().containsKey("Transfer-Encoding") || (length != null && !length.equals("0"))) {
                plain(exchange, 413, "no request body is taken here\n");
                return;
            }
            if (!exchange.getRequestURI().getRawPath().equals("/metrics")) {
                plain(exchange, 404, "only /metrics is served here\n");
                return;
            }
            if (!method.equals("GET") && !method.equals("HEAD")) {
                exchange.getResponseHeaders().set("Allow", "GET, HEAD");
                plain(exchange, 405, "GET or HEAD\n");
                return;
            }
            byte[] bytes;
            try {
                bytes = body.get().getBytes(StandardCharsets.UTF_8);
            } catch (RuntimeException | LinkageError e) {
                plain(exchange, 500, "the figures could not be read\n");
                return;
            }
            exchange.getResponseHeaders().set("Content-Type", PrometheusText.CONTENT_TYPE);
            exchange.getResponseHeaders().set("Cache-Control", "no-store");
            if (method.equals("HEAD")) {
                exchange.sendResponseHeaders(200, -1);
                return;
            }
            exchange.sendResponseHeaders(200, bytes.length);
            try (OutputStream os = exchange.getResponseBody()) {
                os.write(bytes);
            }
        }
    }

    private static void plain(HttpExchange exchange, int status, String text) throws IOException {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        exchange.getResponseHeaders().set("Content-Type", "text/plain; charset=utf-8");
        // A refused request's connection is not kept: its unread body would be taken as the next request.
        exchange.getResponseHeaders().set("Connection", "close");
        exchange.sendResponseHeaders(status, bytes.length);
        try (OutputStream os = exchange.getResponseBody()) {
            os.write(bytes);
        }
    }

    @Override public void close() {
        server.stop(0);
        executor.shutdownNow();
    }
}
