package com.velmor.java.diagnostics.lumivane.agent.api;

import java.time.Instant;
import java.util.List;
import javax.management.ConstructorParameters;

/**
 * Lock statistics and where they came from.
 *
 * From the VM's lock monitor extension: the interval in cycle-counter ticks
 * and the monitors, system monitors first, each kind by acquisitions (largest
 * first); when the library stopped decoding early ("Stopping RASK, ..."),
 * {@code stopMessage} holds its reason and the monitor list is empty.
 *
 * From JDK Flight Recorder: the sampling time in nanoseconds, the threshold
 * below which an entry or wait was not recorded, and the locks, contention
 * first, each part by total wait (largest first), one row per lock class and
 * contention site (at most {@code rowCap}, the rest in "(others)" rows). A
 * wait counts in the window in which it ends ({@code beginEpochMicros} to
 * {@code endEpochMicros}, microseconds since 1970), with its whole duration; {@code complete} is false
 * when the stream could not read up to the window's end in time. A standard
 * VM sees contended acquisitions only: no uncontended counts, no hold times.
 */
public record LockReport(Source source, long intervalTicks, List<LockEntry> monitors, String stopMessage,
                         long intervalNanos, long thresholdNanos, List<ContentionEntry> contention,
                         long beginEpochMicros, long endEpochMicros, boolean complete, boolean stacks, int rowCap) {
    @ConstructorParameters({"source", "intervalTicks", "monitors", "stopMessage", "intervalNanos", "thresholdNanos",
                            "contention", "beginEpochMicros", "endEpochMicros", "complete", "stacks", "rowCap"})
    public LockReport {
        monitors = List.copyOf(monitors);
        contention = List.copyOf(contention);
    }

    /** A report of the VM's lock monitor extension. */
    public LockReport(long intervalTicks, List<LockEntry> monitors, String stopMessage) {
        this(Source.EXTENSION, intervalTicks, monitors, stopMessage, 0, 0, List.of(), 0, 0, true, false, 0);
    }

    /** A report of JDK Flight Recorder without a known window. */
    public static LockReport ofRecorder(long intervalNanos, long thresholdNanos, List<ContentionEntry> contention) {
        return new LockReport(Source.JFR, 0, List.of(), null, intervalNanos, thresholdNanos, contention, 0, 0, true,
                              false, 0);
    }

    /** A report of JDK Flight Recorder's lock stream over a window. */
    public static LockReport ofStream(long intervalNanos, long thresholdNanos, List<ContentionEntry> contention,
                                      Instant begin, Instant end, boolean complete, boolean stacks, int rowCap) {
        return new LockReport(Source.JFR, 0, List.of(), null, intervalNanos, thresholdNanos, contention, epochMicros(begin),
                              epochMicros(end), complete, stacks, rowCap);
    }

    // Microseconds: exact in a JSON number as JavaScript reads it, unlike nanoseconds since 1970.
    static long epochMicros(Instant t) { return t.getEpochSecond() * 1_000_000L + t.getNano() / 1_000; }

    public Source getSource() { return source; }
    public long getIntervalTicks() { return intervalTicks; }
    public List<LockEntry> getMonitors() { return monitors; }
    public String getStopMessage() { return stopMessage; }
    public long getIntervalNanos() { return intervalNanos; }
    public long getThresholdNanos() { return thresholdNanos; }
    public List<ContentionEntry> getContention() { return contention; }
    public long getBeginEpochMicros() { return beginEpochMicros; }
    public long getEndEpochMicros() { return endEpochMicros; }
    public boolean isComplete() { return complete; }
    public boolean isStacks() { return stacks; }
    public int getRowCap() { return rowCap; }
}
