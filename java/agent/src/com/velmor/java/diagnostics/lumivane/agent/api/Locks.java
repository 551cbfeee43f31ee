package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.LockReportParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.ToviaDataProvider;
import java.util.ArrayList;
import java.util.List;
import java.util.function.IntSupplier;
import java.util.function.Supplier;

/**
 * The VM's lock monitor: switched on and off, and its statistics read as a
 * report. A VM without a lock monitor answers JVMTI_ERROR_NOT_AVAILABLE to
 * the switch, which is how the agent learns that the feature is missing.
 */
public final class Locks {
    /** JVMTI_ERROR_NOT_AVAILABLE. */
    static final int NOT_AVAILABLE = 98;

    private final IntSupplier start;
    private final IntSupplier stop;
    private final Supplier<String> report;

    public Locks(IntSupplier start, IntSupplier stop, Supplier<String> report) {
        this.start = start;
        this.stop = stop;
        this.report = report;
    }

    public static Locks ofLibrary() {
        ToviaDataProvider p = new ToviaDataProvider();
        return new Locks(p::startTovia, p::stopTovia, p::reportTovia);
    }

    public Outcome<Boolean> start() { return code(start.getAsInt(), "start"); }

    public Outcome<Boolean> stop() { return code(stop.getAsInt(), "stop"); }

    /** The statistics since the last start. */
    public Outcome<LockReport> report() {
        String text = report.get();
        if (text == null) return Outcome.failed("the VM gave no lock statistics");
        if (text.isEmpty()) return Outcome.failed("the lock statistics could not be read whole (a monitor name could not be copied)");
        return Outcome.ok(fromLibrary(LockReportParser.parse(text)));
    }

    /**
     * Switches the lock monitor on for the given time, reads the report and
     * switches it off again, also when the wait is interrupted or the report fails.
     */
    public synchronized Outcome<LockReport> sample(long millis) {
        Outcome<Boolean> started = start();
        if (!started.isOk()) return started.map(b -> null);
        try {
            Thread.sleep(Math.max(0, millis));
            return report();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return Outcome.failed("interrupted while sampling lock statistics");
        } finally {
            stop();
        }
    }

    public static LockReport fromLibrary(LockReportParser.Report r) {
        if (r.stopped()) return new LockReport(0, List.of(), r.stopMessage());
        List<LockEntry> all = new ArrayList<>(r.rawMonitors().size() + r.javaMonitors().size());
        for (LockReportParser.Monitor m : r.rawMonitors()) all.add(entry(LockEntry.Kind.SYSTEM, m));
        for (LockReportParser.Monitor m : r.javaMonitors()) all.add(entry(LockEntry.Kind.JAVA, m));
        return new LockReport(r.intervalTime(), all, null);
    }

    private static LockEntry entry(LockEntry.Kind kind, LockReportParser.Monitor m) {
        return new LockEntry(kind, m.name(), m.acquisitions(), m.nonRecursiveAcquisitions(), m.contendedAcquisitions(),
                             m.recursiveAcquisitions(), m.counter4(), m.counter5(), m.contendedPercent(), m.heldPercent(),
                             m.averageHoldTime());
    }

    private static Outcome<Boolean> code(int rc, String what) {
        if (rc == 0) return Outcome.ok(Boolean.TRUE);
        if (rc == NOT_AVAILABLE) return Outcome.notOffered(Feature.LOCK_STATISTICS);
        return Outcome.failed("the VM's lock monitor did not " + what + " (JVMTI error " + rc + ")");
    }
}
