package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import java.util.function.Function;

/**
 * The in-VM metrics endpoint: {@code GET /metrics} on the address of the
 * agent option, nothing else, on the agent's own small server (java.base
 * alone, so any VM has it). An address that cannot be bound gives a warning
 * for the agent's option warnings and no endpoint. It prints nothing.
 */
public final class MetricsEndpoint {
    private static final Object LOCK = new Object();
    private static AutoCloseable running;
    private static String runningAt;

    private MetricsEndpoint() {}

    /**
     * What a start did: {@code warning} why there is no endpoint at the
     * address asked for (null when it serves), {@code moved} the change of
     * address to tell the user once ("... closed, ... listening"), or null.
     */
    public record Started(String warning, String moved) {}

    /**
     * Starts serving {@code body} (true: asked for OpenMetrics) at the address,
     * once per VM: a later call for the same address keeps the running
     * endpoint; one for another address starts the new one first and closes
     * the old one only once the new one listens, so that a scraper never finds
     * neither, and a new address that cannot be served leaves the old one on.
     */
    public static Started start(MetricsAddress address, Function<Boolean, String> body) {
        String at = address.host() + ":" + address.port();
        synchronized (LOCK) {
            if (at.equals(runningAt)) return new Started(null, null);
            String still = runningAt == null ? "" : "; " + runningAt + " still serves";
            AutoCloseable started;
            try {
                String token = null;
                if (address.tokenFile() != null) {
                    token = MetricsToken.read(address.tokenFile());
                } else if (!address.inetAddress().isLoopbackAddress()) {
                    return new Started("no metrics endpoint on " + at + ": an address other than loopback needs metricsTokenFile=FILE"
                                       + still, null);
                }
                started = MetricsServer.start(address, token, body);
            } catch (IllegalArgumentException e) {
                return new Started("no metrics endpoint on " + at + ": " + e.getMessage() + still, null);
            } catch (Exception | LinkageError e) {
                return new Started("no metrics endpoint on " + at + ": " + (e.getMessage() == null ? e.toString() : e.getMessage()) + still,
                                   null);
            }
            String old = runningAt;
            stop();
            running = started;
            runningAt = at;
            return new Started(null, old == null ? null : "metrics endpoint moved: " + old + " closed, " + at + " listening");
        }
    }

    /** Stops the endpoint, if one runs. */
    public static void stop() {
        synchronized (LOCK) {
            if (running == null) return;
            try {
                running.close();
            } catch (Exception ignored) {
                // nothing is left to release
            }
            running = null;
            runningAt = null;
        }
    }

    /** "host:port" of the running endpoint, or null. */
    public static String address() {
        synchronized (LOCK) {
            return runningAt;
        }
    }
}
