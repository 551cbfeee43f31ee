package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import jdk.jfr.FlightRecorder;

/**
 * Lock contention from JDK Flight Recorder inside this VM: each sampling
 * window and the shared session is a {@link JfrLockStream} that adds the
 * lock events up as they arrive, so nothing is dumped or parsed after the
 * window and a report while the shared session runs reads only its totals.
 */
public final class JfrLockSampler implements LockSampler {
    static final String NAME = JfrLockStream.NAME;

    // Volatile: a scrape reads the running totals without the lock a stop holds while it drains.
    private volatile JfrLockStream shared;
    private Outcome<LockReport> last;

    private JfrLockSampler() {}

    /** The recorder, or why this VM cannot give it. */
    public static Outcome<LockSampler> ofPlatform() {
        if (ModuleLayer.boot().findModule("jdk.jfr").isEmpty()) {
            return new Outcome.NotOffered<>(Feature.LOCK_STATISTICS.notOffered() + " (it has no jdk.jfr module)");
        }
        return available();
    }

    // Only reached with the jdk.jfr module present.
    private static Outcome<LockSampler> available() {
        try {
            if (!FlightRecorder.isAvailable()) {
                return new Outcome.NotOffered<>(Feature.LOCK_STATISTICS.notOffered()
                                                + " (JDK Flight Recorder is not available in it)");
            }
        } catch (RuntimeException | LinkageError e) {
            return Outcome.failed("JDK Flight Recorder is not usable in this VM: " + e);
        }
        return Outcome.ok(new JfrLockSampler());
    }

    @Override public Outcome<LockReport> sample(long millis, long thresholdNanos) throws InterruptedException {
        return sample(millis, thresholdNanos, false);
    }

    /**
     * The window is the time asked, from when JFR runs the stream's
     * recording; the answer comes at most the drain's time after it. The
     * stream is closed also when the calling thread is interrupted (its
     * client went away); after an answer it is closed on a thread of its own,
     * since JFR's stop of a recording may take a while on a busy VM.
     */
    @Override public Outcome<LockReport> sample(long millis, long thresholdNanos, boolean stacks) throws InterruptedException {
        Outcome<JfrLockStream> o = JfrLockStream.open(thresholdNanos, stacks);
        if (!o.isOk()) return o.map(s -> null);
        JfrLockStream s = o.orThrow();
        boolean answered = false;
        try {
            long until = s.begun + Math.max(0, millis) * 1_000_000L;
            long ahead = Math.min(JfrLockStream.CATCH_UP_MILLIS, Math.max(0, millis) / 2) * 1_000_000L;
            if (!sleepUntil(until - ahead, s)) return Outcome.failed(s.stopped());
            s.catchUp();
            if (!sleepUntil(until, s)) return Outcome.failed(s.stopped());
            s.endWindow();
            Outcome<LockReport> r = s.report();
            answered = true;
            s.closeLater();
            return r;
        } finally {
            if (!answered) s.close();
        }
    }

    /** Sleeps until the time (System.nanoTime); false as soon as the disk-room watch stopped the stream. */
    private static boolean sleepUntil(long nanoTime, JfrLockStream s) throws InterruptedException {
        while (true) {
            if (s.stopped() != null) return false;
            long left = nanoTime - System.nanoTime();
            if (left <= 0) return true;
            long slice = Math.min(left, 200_000_000L);
            Thread.sleep(slice / 1_000_000L, (int) (slice % 1_000_000L));
        }
    }

    @Override public synchronized Outcome<Boolean> start(long thresholdNanos) {
        closeShared();
        last = null;
        Outcome<JfrLockStream> o = JfrLockStream.open(thresholdNanos, false);
        if (!o.isOk()) return o.map(s -> null);
        shared = o.orThrow();
        return Outcome.ok(Boolean.TRUE);
    }

    @Override public synchronized Outcome<LockReport> report() {
        if (shared != null) return shared.report();
        if (last != null) return last;
        return Outcome.failed("no lock sampling has run (start the lock monitor first)");
    }

    /** Keeps what the session saw (a report after the stop answers it) and closes its stream. */
    @Override public synchronized Outcome<Boolean> stop() {
        if (shared != null) {
            try {
                shared.endWindow();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            last = shared.report();
            closeShared();
        }
        return Outcome.ok(Boolean.TRUE);
    }

    @Override public RunningLocks running() {
        JfrLockStream s = shared;
        return s == null ? null : s.running();
    }

    private void closeShared() {
        if (shared != null) shared.close();
        shared = null;
    }
}
