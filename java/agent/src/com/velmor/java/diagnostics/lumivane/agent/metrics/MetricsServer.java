package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.HttpEndpoint;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.BearerToken;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import java.util.function.Function;

/**
 * The HTTP side of the in-VM endpoint, on {@link HttpEndpoint}: the token
 * checked first, before anything else is looked at, then GET or HEAD of
 * /metrics only, in OpenMetrics when the Accept header asks for it, else in
 * the text format 0.0.4.
 */
public final class MetricsServer {
    /** The server's selector thread; its workers are {@link HttpEndpoint#workerName} of it. */
    public static final String THREAD_NAME = "Lumivane metrics";

    private MetricsServer() {}

    /** {@code token}: the bearer token every scrape must carry, or null for none. */
    static AutoCloseable start(MetricsAddress address, String token, Function<Boolean, String> body) throws IOException {
        BearerToken check = token == null ? null : new BearerToken(token);
        return HttpEndpoint.start(address.inetAddress(), address.port(), THREAD_NAME, 2, r -> answer(r, check, body));
    }

    static HttpEndpoint.Response answer(HttpEndpoint.Request r, BearerToken token, Function<Boolean, String> body) {
        if (token != null && !token.inHeaders(r.all("authorization"))) {
            return HttpEndpoint.Response.text(403, "forbidden: scrapes here carry the token of metricsTokenFile as a bearer token\n");
        }
        if (!r.rawPath().equals("/metrics")) return HttpEndpoint.Response.text(404, "only /metrics is served here\n");
        if (!r.method().equals("GET") && !r.method().equals("HEAD")) {
            return new HttpEndpoint.Response(405, "text/plain; charset=utf-8", "GET or HEAD\n".getBytes(StandardCharsets.UTF_8),
                                             Map.of("Allow", "GET, HEAD"));
        }
        boolean open = MetricsWriter.wantsOpenMetrics(r.header("accept"));
        byte[] bytes;
        try {
            bytes = body.apply(open).getBytes(StandardCharsets.UTF_8);
        } catch (RuntimeException | LinkageError e) {
            return HttpEndpoint.Response.text(500, "the figures could not be read\n");
        }
        return new HttpEndpoint.Response(200, open ? MetricsWriter.OPENMETRICS_TYPE : MetricsWriter.TEXT_TYPE, bytes,
                                         Map.of("Cache-Control", "no-store"));
    }
}
