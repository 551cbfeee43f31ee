package com.velmor.java.diagnostics.lumivane.agent.api;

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
 * first, each part by total wait (largest first). A standard VM sees
 * contended acquisitions only: no uncontended counts, no hold times.
 */
public record LockReport(Source source, long intervalTicks, List<LockEntry> monitors, String stopMessage,
                         long intervalNanos, long thresholdNanos, List<ContentionEntry> contention) {
    @ConstructorParameters({"source", "intervalTicks", "monitors", "stopMessage", "intervalNanos", "thresholdNanos",
                            "contention"})
    public LockReport {
        monitors = List.copyOf(monitors);
        contention = List.copyOf(contention);
    }

    /** A report of the VM's lock monitor extension. */
    public LockReport(long intervalTicks, List<LockEntry> monitors, String stopMessage) {
        this(Source.EXTENSION, intervalTicks, monitors, stopMessage, 0, 0, List.of());
    }

    /** A report of JDK Flight Recorder. */
    public static LockReport ofRecorder(long intervalNanos, long thresholdNanos, List<ContentionEntry> contention) {
        return new LockReport(Source.JFR, 0, List.of(), null, intervalNanos, thresholdNanos, contention);
    }

    public Source getSource() { return source; }
    public long getIntervalTicks() { return intervalTicks; }
    public List<LockEntry> getMonitors() { return monitors; }
    public String getStopMessage() { return stopMessage; }
    public long getIntervalNanos() { return intervalNanos; }
    public long getThresholdNanos() { return thresholdNanos; }
    public List<ContentionEntry> getContention() { return contention; }
}
