package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.NamedCount;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsFigures;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.PrometheusText;
import com.velmor.java.diagnostics.lumivane.client.output.CpuShares;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import java.net.URLDecoder;
import java.util.ArrayList;
import java.util.List;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The paths of the live server. The /api documents are those of the
 * commands' --json output ({@link JsonRecords}); /api/status and
 * /api/history are the page's own. /api/counters is the extension's category
 * list where the VM has it, else the record of {@code counters --json} (the
 * standard source the agent reads, named).
 */
public final class LiveRoutes implements LiveServer.Routes {
    static final int DEFAULT_TOP = 30;
    static final int MAX_TOP = 1000;

    private final long pid;
    private final LumivaneMXBean agent;
    private final Sampler sampler;
    private final int historyMinutes;
    private final boolean metricsOpen;
    private final Object histogramLock = new Object();
    private volatile long lastPauseMillis = -1;
    private final Object topLock = new Object();
    private CpuReading lastReading;
    private final Object profileLock = new Object();
    static final int TOP_THREADS = 5;
    static final int DEFAULT_PROFILE_SECONDS = 10;
    static final int MAX_PROFILE_SECONDS = 60;
    static final int DEFAULT_PROFILE_PERIOD_MILLIS = 20;

    public LiveRoutes(long pid, LumivaneMXBean agent, Sampler sampler, int historyMinutes, boolean metricsOpen) {
        this.pid = pid;
        this.agent = agent;
        this.sampler = sampler;
        this.historyMinutes = historyMinutes;
        this.metricsOpen = metricsOpen;
    }

    @Override public boolean metricsOpen() { return metricsOpen; }

    @Override public LiveServer.Reply get(String path, String query) {
        switch (path) {
            case "/api/status":
                return LiveServer.Reply.json(200, status());
            case "/api/history":
                return LiveServer.Reply.json(200, HistoryColumns.of(sampler.history().all(), longParam(query, "since", 0)));
            case "/api/threads": {
                ThreadReport r = sampler.threads();
                if (r == null) return unavailable("no thread listing yet");
                // The record of threads --json, its deadlock cycles asked now.
                return call(() -> JsonRecords.threads(pid, r, agent.getDeadlocks()));
            }
            case "/api/process": {
                ProcessFigures f = sampler.process();
                return f == null ? unavailable("no process figures yet") : LiveServer.Reply.json(200, JsonRecords.process(pid, f));
            }
            case "/api/stack": {
                // A row of the ThreadMXBean names its thread by id: that one thread's stack, no dump of every thread.
                String idText = param(query, "id");
                if (idText != null) {
                    long id = longParam(query, "id", 0);
                    if (id <= 0) return LiveServer.Reply.text(400, "id=THREAD_ID (a positive number)");
                    return call(() -> {
                        List<ThreadStack> one = agent.getThreadStacksOf(new long[] {id}, 0);
                        return Out.object("pid", pid, "source", JsonRecords.STACK_SOURCE, "id", id,
                                          "name", one.isEmpty() ? null : one.get(0).name(), "stacks", one);
                    });
                }
                // The library's rows carry no id: every thread of that name.
                String name = param(query, "name");
                if (name == null) return LiveServer.Reply.text(400, "id=THREAD_ID or name=THREAD");
                String wanted = URLDecoder.decode(name, StandardCharsets.UTF_8);
                return call(() -> {
                    List<ThreadStack> named = new ArrayList<>();
                    for (ThreadStack st : agent.getThreadStacks(0)) {
                        if (st.name().equals(wanted)) named.add(st);
                    }
                    return Out.object("pid", pid, "source", JsonRecords.STACK_SOURCE, "name", wanted, "stacks", named);
                });
            }
            case "/api/top":
                return call(this::top);
            case "/api/counters": {
                String why = sampler.countersMessage();
                if (why != null) return LiveServer.Reply.json(501, Map.of("pid", pid, "error", why));
                MemoryReport report = sampler.memoryReport();
                if (report != null) return LiveServer.Reply.json(200, memoryReport(report));
                return sampler.counters() == null ? unavailable("no native memory counters yet")
                                                  : LiveServer.Reply.json(200, JsonRecords.counters(pid, sampler.counters()));
            }
            case "/api/locks":
                return LiveServer.Reply.json(200, topLocks(sampler.lockReport()));
            default:
                if (path.startsWith("/api/")) return LiveServer.Reply.text(404, "no such endpoint");
                StaticFiles.File f = StaticFiles.lookup(path);
                return f == null ? LiveServer.Reply.text(404, "not found") : new LiveServer.Reply(200, f.contentType(), f.bytes());
        }
    }

    /**
     * The target's own scrape (the standard JVM families and the agent's, as
     * its in-VM endpoint gives them), then what only this server knows:
     * whether the target answers, its private memory, lock sampling, the
     * pause of the last histogram walk.
     */
    @Override public LiveServer.Reply metrics(boolean openMetrics) {
        MetricsFigures f = sampler.metricsFigures(threadSource());
        MetricsWriter w = new MetricsWriter(openMetrics);
        if (Boolean.TRUE.equals(f.targetUp())) {
            try {
                w.append(agent.metricsText(openMetrics));
            } catch (RuntimeException e) {
                // The target stopped answering since the last sample: its families are left out, target_up says so.
                f = new MetricsFigures(null, null, null, null, null, null, null, null, false);
            }
        }
        // The agent's text carries the native memory families already.
        PrometheusText.write(new MetricsFigures(null, null, f.process(), null, null, null, null, f.lockContentions(), f.targetUp()), w);
        long pause = lastPauseMillis;
        if (pause >= 0) {
            w.family("lumivane_histogram_pause_seconds", "gauge", "seconds",
                     "How long the target's application stood still for the last class histogram's heap walk")
             .sample("lumivane_histogram_pause_seconds", pause / 1e3);
        }
        String type = openMetrics ? MetricsWriter.OPENMETRICS_TYPE : MetricsWriter.TEXT_TYPE;
        return new LiveServer.Reply(200, type, w.finish().getBytes(StandardCharsets.UTF_8));
    }

    @Override public LiveServer.Reply post(String path, String query) {
        switch (path) {
            case "/api/histogram":
                return histogram((int) Math.max(1, Math.min(MAX_TOP, longParam(query, "top", DEFAULT_TOP))));
            case "/api/profile":
                return profile((int) Math.max(1, Math.min(MAX_PROFILE_SECONDS,
                                                          longParam(query, "seconds", DEFAULT_PROFILE_SECONDS))));
            case "/api/locks": {
                String on = param(query, "on");
                if (!"true".equals(on) && !"false".equals(on)) return LiveServer.Reply.text(400, "on=true or on=false");
                String why = sampler.switchLocks(on.equals("true"));
                Map<String, Object> m = new LinkedHashMap<>();
                m.put("on", sampler.lockOn());
                m.put("error", why);
                return LiveServer.Reply.json(why == null ? 200 : 501, m);
            }
            default:
                return LiveServer.Reply.text(404, "no such endpoint");
        }
    }

    /**
     * The busiest threads since the page's last ask (the first ask answers
     * none: it has nothing to compare with).
     */
    private Map<String, Object> top() {
        CpuReading now = agent.readThreadCpu();
        CpuReading before;
        synchronized (topLock) {
            before = lastReading;
            lastReading = now;
        }
        List<CpuShares.Busy> busiest = before == null ? List.of() : CpuShares.busiest(before, now, TOP_THREADS, agent);
        return JsonRecords.top(pid, before == null ? now : before, now, busiest);
    }

    /** A CPU profile for the page's flame graph: one at a time, as it keeps a recording running in the target. */
    private LiveServer.Reply profile(int seconds) {
        synchronized (profileLock) {
            return call(() -> {
                Profile p = agent.profile("cpu", seconds, DEFAULT_PROFILE_PERIOD_MILLIS, "");
                return Out.object("pid", pid, "source", "JDK Flight Recorder (jdk.ExecutionSample, jdk.NativeMethodSample)",
                                  "event", p.event(), "intervalNanos", p.intervalNanos(), "samples", p.samples(),
                                  "unit", p.weightUnit(), "frames", p.frames(), "stacks", p.stacks());
            });
        }
    }

    /** A JSON answer, or the agent's refusal with its reason. */
    private LiveServer.Reply call(java.util.function.Supplier<Object> answer) {
        try {
            return LiveServer.Reply.json(200, answer.get());
        } catch (IllegalStateException | UnsupportedOperationException | IllegalArgumentException e) {
            return LiveServer.Reply.json(e instanceof UnsupportedOperationException ? 501 : 500,
                                         Map.of("pid", pid, "error", String.valueOf(e.getMessage())));
        } catch (RuntimeException e) {
            return LiveServer.Reply.json(503, Map.of("pid", pid, "error", Sampler.describe(e)));
        }
    }

    /** The histogram stops the target's application for the heap walk: one at a time, its pause kept for the page. */
    private LiveServer.Reply histogram(int top) {
        synchronized (histogramLock) {
            long start = System.nanoTime();
            ClassHistogram h;
            try {
                h = agent.classHistogram(top);
            } catch (IllegalStateException | UnsupportedOperationException e) {
                return LiveServer.Reply.json(e instanceof UnsupportedOperationException ? 501 : 500, Map.of("pid", pid, "error", e.getMessage()));
            } catch (RuntimeException e) {
                return LiveServer.Reply.json(503, Map.of("pid", pid, "error", Sampler.describe(e)));
            }
            lastPauseMillis = (System.nanoTime() - start) / 1_000_000L;
            Map<String, Object> m = new LinkedHashMap<>(JsonRecords.histogram(pid, h));
            m.put("pauseMillis", lastPauseMillis);
            return LiveServer.Reply.json(200, m);
        }
    }

    /** Rows the page's lock table shows: the top contended locks since lock sampling was switched on. */
    static final int TOP_LOCKS = 10;

    /**
     * The top locks of the running lock sampling from JDK Flight Recorder, by
     * total wait: class, site, waits, total and longest wait, the threads that
     * held them. Empty while sampling is off or the source is the extension
     * (its figures are the plot's alone).
     */
    private Map<String, Object> topLocks(LockReport r) {
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("pid", pid);
        List<Map<String, Object>> rows = new ArrayList<>();
        if (r != null && r.source() == Source.JFR) {
            m.put("source", r.source().text());
            m.put("thresholdNanos", r.thresholdNanos());
            for (ContentionEntry e : r.contention()) {
                if (!e.kind().contention() || rows.size() >= TOP_LOCKS) continue;
                Map<String, Object> row = new LinkedHashMap<>();
                row.put("kind", e.kind().name());
                row.put("className", e.className());
                row.put("site", e.site());
                row.put("events", e.events());
                row.put("totalWaitNanos", e.totalWaitNanos());
                row.put("longestWaitNanos", e.longestWaitNanos());
                List<Map<String, Object>> held = new ArrayList<>();
                for (NamedCount n : e.heldBy()) held.add(Map.of("name", n.name(), "count", n.count()));
                row.put("heldBy", held);
                rows.add(row);
            }
        }
        m.put("locks", rows);
        return m;
    }

    /** The record of {@code counters --json}, with the text that names its source as the command does. */
    private Map<String, Object> memoryReport(MemoryReport r) {
        Map<String, Object> m = new LinkedHashMap<>(JsonRecords.memoryReport(pid, r));
        m.put("sourceText", r.source().text());
        return m;
    }

    private Map<String, Object> status() {
        Map<String, Object> m = new LinkedHashMap<>();
        Sampler.State s = sampler.state();
        m.put("pid", pid);
        m.put("state", s.name());
        m.put("message", message(s));
        m.put("intervalMillis", sampler.intervalMillis());
        m.put("historyMinutes", historyMinutes);
        m.put("samples", sampler.history().size());
        m.put("lastAnswerAgeMillis", sampler.lastAnswerAgeMillis());
        m.put("threadSource", threadSource());
        m.put("lockSampling", sampler.lockOn());
        m.put("lockMessage", sampler.lockMessage());
        m.put("countersMessage", sampler.countersMessage());
        m.put("lastHistogramPauseMillis", lastPauseMillis);
        return m;
    }

    private String message(Sampler.State s) {
        switch (s) {
            case EXITED: return "the target VM " + pid + " has exited";
            case NOT_ANSWERING: {
                String why = sampler.lastFailure();
                return "the target VM " + pid + " stopped answering" + (why == null ? "" : " (" + why + ")");
            }
            case STARTING: return "waiting for the first sample of VM " + pid;
            default: return "sampling VM " + pid;
        }
    }

    private String threadSource() {
        ThreadReport r = sampler.threads();
        if (r == null) return "the agent's thread report";
        return r.source() == ThreadReport.Source.NATIVE ? "the agent's native thread report" : "the VM's ThreadMXBean";
    }

    private static LiveServer.Reply unavailable(String why) { return LiveServer.Reply.json(503, Map.of("error", why)); }

    static String param(String query, String name) {
        if (query == null) return null;
        for (String pair : query.split("&")) {
            if (pair.startsWith(name + "=")) return pair.substring(name.length() + 1);
        }
        return null;
    }

    static long longParam(String query, String name, long fallback) {
        String v = param(query, name);
        if (v == null) return fallback;
        try {
            return Long.parseLong(v);
        } catch (NumberFormatException e) {
            return fallback;
        }
    }
}
