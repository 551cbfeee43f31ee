package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LiveSample;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsFigures;
import java.lang.reflect.UndeclaredThrowableException;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;

/**
 * Samples the target through the agent every interval into the history. The
 * calls run on their own thread: one that does not come back (a stopped or
 * wedged VM) only holds that thread, and the state turns to "not answering"
 * once no answer came for one and a half intervals.
 *
 * A call that the agent answers with an exception (a figure the VM cannot
 * give) still counts as an answer; only a failure to reach the agent does not.
 *
 * The thread listing is what costs the target most (all its threads with
 * their states and monitors): it comes with every sample while it is quick,
 * but once one takes longer than a {@value #LISTING_SHARE}th of the time to
 * the next, the next comes only after {@value #LISTING_SHARE} times its
 * duration, so that listing a VM of 20 000 threads takes at most about 2 % of
 * a core. The samples between keep the last listing's thread states.
 */
public final class Sampler implements AutoCloseable {
    /** What the target does, as the page shows it. */
    public enum State { STARTING, LIVE, NOT_ANSWERING, EXITED }

    private final LumivaneMXBean agent;
    private final long intervalMillis;
    private final History history;
    private final BooleanSupplier targetAlive;
    private final ScheduledExecutorService ticker = Executors.newSingleThreadScheduledExecutor(daemon("lumivane-sampler"));
    private final ExecutorService caller = Executors.newSingleThreadExecutor(daemon("lumivane-sampler-calls"));
    private final long startNanos = System.nanoTime();
    private final Object lockSwitch = new Object();

    /** The thread listing's share of the target's time is at most 1 / LISTING_SHARE. */
    static final int LISTING_SHARE = 50;

    /** How often the page asks for the counters, in samples (live.js). */
    static final int PLATFORM_REPORT_SAMPLES = 5;

    private volatile boolean calling;
    private volatile long lastAnswerNanos;
    private volatile String lastFailure;
    private volatile boolean exited;
    private volatile ThreadReport threads;
    private volatile ProcessFigures process;
    private volatile List<MemoryCategory> counters;
    private volatile MemoryReport report;
    private volatile String countersMessage;
    private volatile Boolean countersOffered;
    /** Samples answered so far; read and written by the calling thread only. */
    private int samplesTaken;
    /** When the next thread listing is due (System.nanoTime); read and written by the calling thread only. */
    private long listingDue;
    private Map<String, Integer> lastStates = Map.of();
    private volatile boolean lockOn;
    private volatile LockReport lockReport;
    private volatile String lockMessage;

    public Sampler(LumivaneMXBean agent, long intervalMillis, History history, BooleanSupplier targetAlive) {
        this.agent = agent;
        this.intervalMillis = intervalMillis;
        this.history = history;
        this.targetAlive = targetAlive;
    }

    public void start() {
        ticker.scheduleAtFixedRate(this::tick, 0, intervalMillis, TimeUnit.MILLISECONDS);
    }

    public long intervalMillis() { return intervalMillis; }

    public History history() { return history; }

    void tick() {
        if (exited) return;
        if (!targetAlive.getAsBoolean()) {
            exited = true;
            return;
        }
        if (calling) return;
        calling = true;
        caller.execute(() -> {
            try {
                sampleOnce();
            } finally {
                calling = false;
            }
        });
    }

    /** One sample; answers whether the agent could be reached. */
    boolean sampleOnce() {
        try {
            // One call for the figures of every interval: each call costs the target its own round trip.
            long start = System.nanoTime();
            boolean listing = start - listingDue >= 0;
            LiveSample live = listing ? agent.getLiveSample() : agent.getLiveSampleWithoutThreads();
            if (listing) {
                long took = System.nanoTime() - start;
                listingDue = start + (took * LISTING_SHARE > intervalMillis * 1_000_000L ? took * LISTING_SHARE : 0);
            }
            ThreadReport t = live.threads();
            ProcessFigures p = live.process();
            List<MemoryPoolFigures> pools = live.pools();
            List<CollectorFigures> gcs = live.collectors();
            if (countersOffered == null) countersOffered = agent.isMemoryCountersOffered();
            if (countersOffered || reportDue()) {
                try {
                    if (countersOffered) counters = agent.getMemoryCounters();
                    else report = agent.getMemoryReport();
                    countersMessage = null;
                } catch (IllegalStateException | UnsupportedOperationException e) {
                    countersMessage = e.getMessage();
                }
            }
            samplesTaken++;
            long[] contentions = lockOn ? lockContentions() : null;
            if (t != null) {
                threads = t;
                lastStates = MetricsFigures.countStates(t.threads());
            } else if (listing) {
                lastStates = Map.of();
            }
            if (p != null) process = p;
            history.add(new Sample(System.currentTimeMillis(), p, pools, gcs, lastStates,
                                   contentions == null ? null : contentions[0],
                                   contentions == null || contentions[1] < 0 ? null : contentions[1]));
            lastAnswerNanos = System.nanoTime();
            lastFailure = null;
            return true;
        } catch (RuntimeException e) {
            lastFailure = describe(e);
            if (!targetAlive.getAsBoolean()) exited = true;
            return false;
        }
    }

    /**
     * Without the extension, the counters of the standard source the agent
     * chose: a Native Memory Tracking summary at every sample (at most one an
     * interval), for /metrics; the platform MXBeans' only every few samples,
     * as the page asks for them, since /metrics leaves them out.
     */
    private boolean reportDue() {
        MemoryReport r = report;
        return r == null || r.source() == Source.NATIVE_MEMORY_TRACKING || samplesTaken % PLATFORM_REPORT_SAMPLES == 0;
    }

    /**
     * The contended waits since lock sampling was switched on and, from JDK
     * Flight Recorder, their wait time (-1 from the extension, which has none);
     * null when the report failed. The standard source's report is the
     * target's running totals, so each sample reads only what they are now.
     */
    private long[] lockContentions() {
        try {
            LockReport r = agent.lockReport();
            long sum = 0;
            long nanos = -1;
            if (r.source() == Source.EXTENSION) {
                for (LockEntry e : r.monitors()) sum += e.contended();
            } else {
                nanos = 0;
                for (ContentionEntry e : r.contention()) {
                    if (!e.kind().contention()) continue;
                    sum += e.events();
                    nanos += e.totalWaitNanos();
                }
            }
            lockReport = r;
            return new long[] {sum, nanos};
        } catch (IllegalStateException | UnsupportedOperationException e) {
            lockMessage = e.getMessage();
            return null;
        }
    }

    /** The newest lock report of the running lock sampling, or null. */
    public LockReport lockReport() { return lockOn ? lockReport : null; }

    /** Switches the target's lock sampling; answers null, or why it could not be switched. */
    public String switchLocks(boolean on) {
        synchronized (lockSwitch) {
            try {
                if (on) agent.startLockMonitor();
                else agent.stopLockMonitor();
                lockReport = null;
                lockOn = on;
                lockMessage = null;
                return null;
            } catch (IllegalStateException | UnsupportedOperationException e) {
                lockMessage = e.getMessage();
                if (!on) lockOn = false;
                return lockMessage;
            }
        }
    }

    public boolean lockOn() { return lockOn; }

    public String lockMessage() { return lockMessage; }

    public ThreadReport threads() { return threads; }

    public ProcessFigures process() { return process; }

    /** The vendor extension's counters, or null (none yet, or a VM without the extension). */
    public List<MemoryCategory> counters() { return counters; }

    /** On a VM without the vendor extension, the counters with their standard source; else null. */
    public MemoryReport memoryReport() {
        Boolean offered = countersOffered;
        return offered != null && !offered ? report : null;
    }

    /** Why there are no native memory counters, or null when there are (or none came yet). */
    public String countersMessage() { return countersMessage; }

    public String lastFailure() { return lastFailure; }

    public State state() {
        if (exited) return State.EXITED;
        long now = System.nanoTime();
        long last = lastAnswerNanos;
        long limit = intervalMillis * 3 / 2 * 1_000_000L;
        if (last == 0) return now - startNanos > limit + 2_000_000_000L ? State.NOT_ANSWERING : State.STARTING;
        return now - last > limit ? State.NOT_ANSWERING : State.LIVE;
    }

    /** Milliseconds since the last answer, -1 before the first. */
    public long lastAnswerAgeMillis() {
        long last = lastAnswerNanos;
        return last == 0 ? -1 : (System.nanoTime() - last) / 1_000_000L;
    }

    /** The figures of the newest sample for /metrics; null parts are left out there. */
    public MetricsFigures metricsFigures(String threadSource) {
        State s = state();
        if (s != State.LIVE) return new MetricsFigures(null, null, null, null, null, null, null, null, false);
        Sample latest = history.latest();
        boolean fresh = countersMessage == null;
        MemoryReport r = memoryReport();
        // The platform MXBeans' categories are left out: the pool and thread families carry their figures.
        List<MemoryCategory> tracked = fresh && r != null && r.source() == Source.NATIVE_MEMORY_TRACKING ? r.categories() : null;
        return new MetricsFigures(threadSource, latest.threadStates(), latest.process(), latest.pools(), latest.collectors(),
                                  fresh && Boolean.TRUE.equals(countersOffered) ? counters : null, tracked,
                                  latest.lockContentions(), true);
    }

    static String describe(Throwable e) {
        Throwable t = e;
        while (t instanceof UndeclaredThrowableException && t.getCause() != null) t = t.getCause();
        while (t.getCause() != null && (t.getMessage() == null || t.getMessage().isEmpty())) t = t.getCause();
        return t.getMessage() == null ? t.getClass().getSimpleName() : t.getMessage();
    }

    private static ThreadFactory daemon(String name) {
        return r -> {
            Thread t = new Thread(r, name);
            t.setDaemon(true);
            return t;
        };
    }

    @Override public void close() {
        ticker.shutdownNow();
        caller.shutdownNow();
    }
}
