package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * The VM's lock statistics since the lock monitor was started: the interval
 * in cycle-counter ticks and the monitors, system monitors first, each kind
 * by acquisitions (largest first). When the library stopped decoding early
 * ("Stopping RASK, ..."), {@code stopMessage} holds its reason and the
 * monitor list is empty.
 */
public record LockReport(long intervalTicks, List<LockEntry> monitors, String stopMessage) {
    @ConstructorParameters({"intervalTicks", "monitors", "stopMessage"})
    public LockReport {
        monitors = List.copyOf(monitors);
    }

    public long getIntervalTicks() { return intervalTicks; }
    public List<LockEntry> getMonitors() { return monitors; }
    public String getStopMessage() { return stopMessage; }
}
