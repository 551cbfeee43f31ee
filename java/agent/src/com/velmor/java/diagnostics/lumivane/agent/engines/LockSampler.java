package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;

/**
 * Lock contention from the standard VM's own engine. Every {@link #sample}
 * has a recording of its own, so that callers sampling at once are each
 * answered for their own time and none ends another's; {@link #start},
 * {@link #report} and {@link #stop} drive one more, shared session.
 */
public interface LockSampler {
    /** Records for the given time and answers what it saw; nothing stays open afterwards. */
    Outcome<LockReport> sample(long millis, long thresholdNanos) throws InterruptedException;

    /** As {@link #sample(long, long)}, with the waiters' stacks kept when asked for. */
    default Outcome<LockReport> sample(long millis, long thresholdNanos, boolean stacks) throws InterruptedException {
        return sample(millis, thresholdNanos);
    }

    /** Starts the shared session (a running one starts over). */
    Outcome<Boolean> start(long thresholdNanos);

    /** What the shared session saw since its start. */
    Outcome<LockReport> report();

    /** Ends the shared session; none running is no error. */
    Outcome<Boolean> stop();

    /** The shared session's running totals by lock kind and class while it runs, else null; never starts one. */
    default RunningLocks running() { return null; }
}
