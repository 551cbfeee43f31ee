package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.serve.AccessToken;
import com.velmor.java.diagnostics.lumivane.client.serve.History;
import com.velmor.java.diagnostics.lumivane.client.serve.LiveRoutes;
import com.velmor.java.diagnostics.lumivane.client.serve.LiveServer;
import com.velmor.java.diagnostics.lumivane.client.serve.Sampler;
import com.velmor.java.diagnostics.lumivane.client.serve.ServeAddress;

/**
 * {@code lumivane PID serve}: samples the VM every interval and serves its
 * live page, the page's /api records and /metrics on a loopback port, with a
 * random token in the printed URL. The port is taken before anything
 * attaches, so a refusal leaves the target untouched. Runs until interrupted
 * or until the target exits (exit code 3).
 */
public final class ServeCommand implements Action<Invocation> {
    static final String DEFAULT_PORT = "7470";

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("serve", new ServeCommand(),
                              "serve a live page of the VM in the browser, and its metrics for Prometheus")
            .option(Option.text("--port", "N", "port to listen on (default {default}; ADDR:N with a loopback ADDR)")
                    .byDefault(DEFAULT_PORT))
            .option(Option.integer("--interval", "SECONDS", "sampling interval (default {default})").byDefault("1")
                    .range(1, 3600, "seconds"))
            .option(Option.integer("--history", "MINUTES", "history kept for the plots (default {default})").byDefault("60")
                    .range(1, 1440, "minutes"))
            .option(Option.text("--bind", "ADDR", "listen on this address of the machine instead of loopback"))
            .option(Option.flag("--metrics-open", "serve /metrics without the token"));
    }

    @Override public void run(Invocation root, Values v) {
        String port = v.text("--port");
        int interval = v.integer("--interval");
        int history = v.integer("--history");
        String bind = v.text("--bind");
        boolean metricsOpen = v.flag("--metrics-open");
        ServeAddress address;
        LiveServer server;
        try {
            address = ServeAddress.of(port, bind);
            server = LiveServer.bind(address);
        } catch (IllegalArgumentException e) {
            throw new CliException(Exit.USAGE, e.getMessage());
        }
        try (server; Target t = root.target()) {
            Deadline.release();
            long intervalMillis = interval * 1000L;
            int capacity = (int) Math.max(2, history * 60L / interval);
            Sampler sampler = new Sampler(t.agent, intervalMillis, new History(capacity),
                                          () -> ProcessHandle.of(t.pid).map(ProcessHandle::isAlive).orElse(false));
            AccessToken token = AccessToken.random();
            server.start(token, new LiveRoutes(t.pid, t.agent, sampler, history, metricsOpen));
            sampler.start();
            String base = "http://" + address.hostText() + ":" + server.port();
            String page = base + "/?token=" + token.value();
            String metrics = base + "/metrics" + (metricsOpen ? "" : "?token=" + token.value());
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "url", page, "metricsUrl", metrics, "token", token.value(),
                                    "intervalSeconds", interval, "historyMinutes", history));
            } else {
                out.line("Serving the live view of VM " + t.pid + " until interrupted (Ctrl-C) or the VM exits:");
                out.line("  " + page);
                out.line("Prometheus metrics: " + metrics
                         + (metricsOpen ? "" : " (or the token in an Authorization: Bearer header)"));
            }
            out.out.flush();
            Thread hook = new Thread(() -> {
                System.err.println("lumivane: interrupted; stopped serving VM " + t.pid);
                System.err.flush();
            }, "lumivane-serve-stop");
            Runtime.getRuntime().addShutdownHook(hook);
            try {
                waitForExit(sampler, intervalMillis);
            } finally {
                Runtime.getRuntime().removeShutdownHook(hook);
                sampler.close();
            }
            throw new CliException(Exit.TARGET, "the target VM " + t.pid + " has exited; stopped serving");
        }
    }

    /** Returns once the target has exited and open pages had two intervals to show it. */
    private static void waitForExit(Sampler sampler, long intervalMillis) {
        try {
            while (sampler.state() != Sampler.State.EXITED) Thread.sleep(Math.min(250, intervalMillis));
            Thread.sleep(Math.max(2000, 2 * intervalMillis));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
