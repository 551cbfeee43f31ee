package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import java.util.function.Supplier;

/**
 * The in-VM metrics endpoint: {@code GET /metrics} on the address of the
 * agent option, nothing else. It needs the JDK's jdk.httpserver module; a VM
 * without it, or an address that cannot be bound, gives a warning for the
 * agent's option warnings and no endpoint. It prints nothing.
 */
public final class MetricsEndpoint {
    private static final Object LOCK = new Object();
    private static AutoCloseable running;
    private static String runningAt;

    private MetricsEndpoint() {}

    /** Whether the VM has the module of the JDK's HTTP server. */
    public static boolean httpServerPresent() {
        return ModuleLayer.boot().findModule("jdk.httpserver").isPresent();
    }

    /**
     * Starts serving {@code body} at the address, once per VM: a later call for
     * the same address keeps the running endpoint, one for another address
     * replaces it. Answers null, or the warning that says why there is no
     * endpoint.
     */
    public static String start(MetricsAddress address, Supplier<String> body) {
        if (!httpServerPresent()) {
            return "no metrics endpoint: this VM lacks the module jdk.httpserver";
        }
        String at = address.host() + ":" + address.port();
        synchronized (LOCK) {
            if (at.equals(runningAt)) return null;
            stop();
            try {
                String token = null;
                if (address.tokenFile() != null) {
                    token = MetricsToken.read(address.tokenFile());
                } else if (!address.inetAddress().isLoopbackAddress()) {
                    return "no metrics endpoint on " + at + ": an address other than loopback needs metricsTokenFile=FILE";
                }
                running = MetricsServer.start(address, token, body);
                runningAt = at;
                return null;
            } catch (IllegalArgumentException e) {
                return "no metrics endpoint on " + at + ": " + e.getMessage();
            } catch (Exception | LinkageError e) {
                return "no metrics endpoint on " + at + ": " + (e.getMessage() == null ? e.toString() : e.getMessage());
            }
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
