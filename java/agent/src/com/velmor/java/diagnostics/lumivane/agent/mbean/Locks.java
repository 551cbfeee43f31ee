package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.LockReportParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.ToviaDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.engines.JfrLockSampler;
import com.velmor.java.diagnostics.lumivane.agent.engines.LockSampler;
import com.velmor.java.diagnostics.lumivane.agent.engines.RunningLocks;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.IntSupplier;
import java.util.function.Supplier;

/**
 * Lock statistics: the VM's lock monitor extension, switched on and off and
 * read as a report, when the VM offers vendor extensions; otherwise JDK
 * Flight Recorder's lock events. A VM without a lock monitor answers
 * JVMTI_ERROR_NOT_AVAILABLE to the switch: from then on the standard source
 * answers (the choice is made once: on a VM without any vendor extension the
 * library is never asked).
 */
public final class Locks {
    /** JVMTI_ERROR_NOT_AVAILABLE. */
    static final int NOT_AVAILABLE = 98;

    private final IntSupplier start;
    private final IntSupplier stop;
    private final Supplier<String> report;
    private final BooleanSupplier anyExtension;
    private final Supplier<Outcome<LockSampler>> standard;
    private volatile long thresholdNanos;
    private Source source;
    private Outcome<LockSampler> sampler;

    public Locks(IntSupplier start, IntSupplier stop, Supplier<String> report) {
        this(start, stop, report, () -> true, () -> Outcome.notOffered(Feature.LOCK_STATISTICS));
    }

    /**
     * @param anyExtension whether the VM offers vendor extensions (then the lock monitor is tried first)
     * @param standard the standard VM's lock sampler, or why there is none
     */
    public Locks(IntSupplier start, IntSupplier stop, Supplier<String> report, BooleanSupplier anyExtension,
                 Supplier<Outcome<LockSampler>> standard) {
        this.start = start;
        this.stop = stop;
        this.report = report;
        this.anyExtension = anyExtension;
        this.standard = standard;
    }

    public static Locks ofLibrary() {
        ToviaDataProvider p = new ToviaDataProvider();
        return new Locks(p::startTovia, p::stopTovia, p::reportTovia, VendorExtensions::anyOffered, JfrLockSampler::ofPlatform);
    }

    /** The threshold of the standard source: shorter entries and waits are not recorded (agent option lockThreshold). */
    public void threshold(long nanos) { thresholdNanos = Math.max(0, nanos); }

    public long threshold() { return thresholdNanos; }

    /** Where the next answer comes from. */
    public synchronized Source source() {
        if (source == null) source = anyExtension.getAsBoolean() ? Source.EXTENSION : standardSource();
        return source;
    }

    private Source standardSource() {
        sampler = standard.get();
        return sampler.isOk() ? Source.JFR : Source.NONE;
    }

    // The lock monitor answered "not available": the standard source from now on.
    private synchronized Source extensionMissing() {
        source = standardSource();
        return source;
    }

    private Outcome<LockSampler> sampler() {
        return source() == Source.EXTENSION ? null : sampler;
    }

    public Outcome<Boolean> start() {
        Outcome<LockSampler> s = sampler();
        if (s != null) return s.isOk() ? s.orThrow().start(thresholdNanos) : s.map(x -> null);
        Outcome<Boolean> o = code(start.getAsInt(), "start");
        if (o.status() == Outcome.Status.NOT_OFFERED && extensionMissing() != Source.NONE) return start();
        return o;
    }

    public Outcome<Boolean> stop() {
        Outcome<LockSampler> s = sampler();
        if (s != null) return s.isOk() ? s.orThrow().stop() : s.map(x -> null);
        Outcome<Boolean> o = code(stop.getAsInt(), "stop");
        if (o.status() == Outcome.Status.NOT_OFFERED && extensionMissing() != Source.NONE) return stop();
        return o;
    }

    /**
     * The standard source's running totals by lock kind and class while its
     * shared session runs (started by {@link #start()}), else null: reading
     * them never picks the source nor starts a recording. The extension's
     * lock monitor has no such totals: null there too.
     */
    public RunningLocks running() {
        Outcome<LockSampler> s;
        synchronized (this) {
            if (source == null || source == Source.EXTENSION) return null;
            s = sampler;
        }
        return s != null && s.isOk() ? s.orThrow().running() : null;
    }

    /** The statistics since the last start. */
    public Outcome<LockReport> report() {
        Outcome<LockSampler> s = sampler();
        if (s != null) return s.isOk() ? s.orThrow().report() : s.map(x -> null);
        String text = report.get();
        if (text == null) return Outcome.failed("the VM gave no lock statistics");
        if (text.isEmpty()) return Outcome.failed("the lock statistics could not be read whole (a monitor name could not be copied)");
        return Outcome.ok(fromLibrary(LockReportParser.parse(text)));
    }

    /** Samples for the given time with the configured threshold. */
    public Outcome<LockReport> sample(long millis) { return sample(millis, thresholdNanos); }

    /**
     * Samples for the given time. The lock monitor extension is switched on,
     * read and switched off again, also when the wait is interrupted or the
     * report fails; the standard source records on its own for this call, so
     * that calls at the same time never end each other's sampling.
     */
    public Outcome<LockReport> sample(long millis, long threshold) { return sample(millis, threshold, false); }

    /** As {@link #sample(long, long)}; the standard source also keeps the waiters' stacks when asked (the extension has none). */
    public Outcome<LockReport> sample(long millis, long threshold, boolean stacks) {
        Outcome<LockSampler> s = sampler();
        try {
            if (s != null) return s.isOk() ? s.orThrow().sample(millis, Math.max(0, threshold), stacks) : s.map(x -> null);
            return sampleExtension(millis, threshold);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return Outcome.failed("interrupted while sampling lock statistics");
        }
    }

    private synchronized Outcome<LockReport> sampleExtension(long millis, long threshold) throws InterruptedException {
        Outcome<Boolean> started = code(start.getAsInt(), "start");
        if (started.status() == Outcome.Status.NOT_OFFERED && extensionMissing() != Source.NONE) {
            return sample(millis, threshold);
        }
        if (!started.isOk()) return started.map(b -> null);
        if (threshold > 0) {
            stop.getAsInt();
            return Outcome.failed("the VM's lock monitor counts every acquisition: a threshold applies only to"
                                  + " JDK Flight Recorder's lock events");
        }
        try {
            Thread.sleep(Math.max(0, millis));
            return report();
        } finally {
            stop.getAsInt();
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
