package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.client.serve.AccessToken;
import com.velmor.java.diagnostics.lumivane.client.serve.History;
import com.velmor.java.diagnostics.lumivane.client.serve.LiveRoutes;
import com.velmor.java.diagnostics.lumivane.client.serve.LiveServer;
import com.velmor.java.diagnostics.lumivane.client.serve.Sampler;
import com.velmor.java.diagnostics.lumivane.client.serve.ServeAddress;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParentCommand;

/**
 * {@code lumivane PID serve}: samples the VM every interval and serves its
 * live page, the page's /api records and /metrics on a loopback port, with a
 * random token in the printed URL. The port is taken before anything
 * attaches, so a refusal leaves the target untouched. Runs until interrupted
 * or until the target exits (exit code 3).
 */
@Command(name = "serve", description = "serve a live page of the VM in the browser, and its metrics for Prometheus")
final class ServeCommand implements Runnable {
    static final String DEFAULT_PORT = "7470";

    @ParentCommand LumivaneCommand root;

    @Option(names = "--port", paramLabel = "N", description = "port to listen on (default ${DEFAULT-VALUE}; ADDR:N with a loopback ADDR)")
    String port = DEFAULT_PORT;

    @Option(names = "--interval", paramLabel = "SECONDS", description = "sampling interval (default ${DEFAULT-VALUE})")
    int interval = 1;

    @Option(names = "--history", paramLabel = "MINUTES", description = "history kept for the plots (default ${DEFAULT-VALUE})")
    int history = 60;

    @Option(names = "--bind", paramLabel = "ADDR", description = "listen on this address of the machine instead of loopback")
    String bind;

    @Option(names = "--metrics-open", description = "serve /metrics without the token")
    boolean metricsOpen;

    @Override public void run() {
        if (interval < 1 || interval > 3600) throw new CliException(Exit.USAGE, "--interval must be from 1 to 3600 seconds");
        if (history < 1 || history > 1440) throw new CliException(Exit.USAGE, "--history must be from 1 to 1440 minutes");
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
