package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.engines.LockTally;
import com.velmor.java.diagnostics.lumivane.agent.engines.RunningLocks;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import java.util.List;
import java.util.Locale;

/**
 * Lock waits by lock kind and class, from the running totals of the shared
 * lock stream (JDK Flight Recorder's lock events) while it is switched on:
 * the count of waits and their time, each event longer than the stream's
 * threshold counted once. The series are bounded by the stream's rows: at
 * most {@link LockTally#MAX_ROWS} classes plus one "(others)" per kind.
 * With the stream off nothing is written: a scrape never starts a recording.
 */
public final class LockFamilies {
    public static final String WAITS = "lumivane_lock_waits_total";
    public static final String WAIT_SECONDS = "lumivane_lock_wait_seconds_total";

    private LockFamilies() {}

    /** The two families of {@code totals} , counted since the session began (null: the stream is off; no class: no lock event yet; either way nothing written). */
    public static void write(RunningLocks running, MetricsWriter w) {
        if (running == null || running.classes().isEmpty()) return;
        List<LockTally.ClassTotal> totals = running.classes();
        double since = running.since().toEpochMilli() / 1000.0;
        String scope = " while lock sampling is switched on, by lock kind (monitor_enter, lock_park: contention;"
                       + " monitor_wait, condition_wait: waiting to be told) and the lock's class; from JDK Flight Recorder's"
                       + " lock events longer than the lock threshold, at most " + LockTally.MAX_ROWS
                       + " classes and one (others) per kind";
        w.family(WAITS, "counter", null, "Lock waits" + scope);
        for (LockTally.ClassTotal t : totals) w.sample(WAITS, t.events(), labels(t)).created(WAITS, since, labels(t));
        w.family(WAIT_SECONDS, "counter", "seconds", "Time threads waited on locks" + scope);
        for (LockTally.ClassTotal t : totals) {
            w.sample(WAIT_SECONDS, t.nanos() / 1e9, labels(t)).created(WAIT_SECONDS, since, labels(t));
        }
    }

    private static String[] labels(LockTally.ClassTotal t) {
        return new String[] {"kind", t.kind().name().toLowerCase(Locale.ROOT), "class", t.className()};
    }
}
