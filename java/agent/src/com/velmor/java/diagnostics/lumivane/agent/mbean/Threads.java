package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import com.velmor.java.diagnostics.lumivane.agent.engines.EscapeBarrierRisk;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadMXBeanSource;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.function.IntSupplier;
import java.util.function.Supplier;

/**
 * The thread listing, from the library's report when it can give one and
 * from the VM's ThreadMXBean otherwise.
 *
 * An agent attached to a running HotSpot VM does not get the monitor
 * capabilities. The library says which it holds before the first report; in
 * the automatic mode a library without the owned-monitor capability is never
 * asked, so that its report writes no error into the VM's standard error.
 * Should a library that holds them still answer null before it ever answered,
 * it is not asked again in this VM; a null after earlier answers counts as
 * passing (a VM call that failed for the moment) and only that call falls
 * back.
 *
 * A thread in Object.wait shows the object it waits on as {@code waitingOn},
 * apart from the monitor a blocked thread waits to enter. Since JDK 25 the
 * VM's contended-monitor query no longer names the object of a waiting
 * thread, so there (and for any monitor the library could not name) the
 * object comes from the ThreadMXBean's LockInfo of the thread of that name.
 *
 * Where the library's monitor queries enter HotSpot's escape barrier and so
 * put the VM at risk (see EscapeBarrierRisk), the automatic mode takes the
 * ThreadMXBean from the start; only an explicit native mode, which the user
 * must insist on there, still asks the library.
 */
public final class Threads {
    /** Which source to use. */
    public enum Mode { AUTO, NATIVE, JMX }

    private static final String NOT_AVAILABLE = "the library's thread report is not available in this VM";

    /** Capability bit: the library can list owned monitors. */
    public static final int OWNED_MONITORS = ThreadDataProvider.OWNED_MONITOR_INFO;
    /** Capability bit: the library can name a thread's contended monitor. */
    public static final int CONTENDED_MONITOR = ThreadDataProvider.CURRENT_CONTENDED_MONITOR;

    private final Function<Boolean, String> nativeReport;
    private final IntSupplier capabilities;
    private final Supplier<Map<String, String>> monitorByName;
    private volatile Supplier<Map<String, String[]>> parkedBlockerByName = ThreadMXBeanSource::parkedBlockerByName;
    private final Consumer<String> notice;
    private volatile int heldCapabilities = -1;
    private volatile String nativeRisk;
    private volatile boolean nativeAnswered;
    private volatile boolean nativeUnavailable;

    /**
     * @param nativeReport the library's report text, contended monitors as asked (null when it gives none)
     * @param capabilities the monitor capabilities the library holds ({@link #OWNED_MONITORS}, {@link #CONTENDED_MONITOR})
     * @param monitorByName the class of the monitor each thread is blocked on or waits on, by thread name
     * @param notice where to say once that the library's report is given up
     */
    public Threads(Function<Boolean, String> nativeReport, IntSupplier capabilities,
                   Supplier<Map<String, String>> monitorByName, Consumer<String> notice) {
        this.nativeReport = nativeReport;
        this.capabilities = capabilities;
        this.monitorByName = monitorByName;
        this.notice = notice;
    }

    /** A library holding both monitor capabilities. */
    public Threads(Function<Boolean, String> nativeReport, Consumer<String> notice) {
        this(nativeReport, () -> OWNED_MONITORS | CONTENDED_MONITOR, ThreadMXBeanSource::monitorByName, notice);
    }

    public static Threads ofLibrary(Consumer<String> notice) {
        ThreadDataProvider provider = new ThreadDataProvider();
        return new Threads(provider::getThreads, ThreadDataProvider::getMonitorCapabilities,
                           ThreadMXBeanSource::monitorByName, notice).avoidingLibrary(EscapeBarrierRisk.onThisVm());
    }

    /** Where the blockers of parked threads come from (by thread name: class, owner); answers this. */
    public Threads parkedBlockersFrom(Supplier<Map<String, String[]>> blockers) {
        parkedBlockerByName = blockers;
        return this;
    }

    /** Keeps the automatic mode off the library for the given reason (null: no reason); answers this. */
    public Threads avoidingLibrary(String reason) {
        nativeRisk = reason;
        return this;
    }

    /** Why the automatic mode keeps to the ThreadMXBean in this VM; null when it asks the library. */
    public String nativeRisk() { return nativeRisk; }

    private boolean skipsLibrary(Mode mode) {
        return mode == Mode.JMX || nativeUnavailable() || (mode == Mode.AUTO && nativeRisk != null);
    }

    private int held() {
        int c = heldCapabilities;
        if (c < 0) {
            c = capabilities.getAsInt();
            heldCapabilities = c;
            if ((c & OWNED_MONITORS) == 0) nativeUnavailable = true;
        }
        return c;
    }

    /** Whether the library's report has been given up in this VM. */
    public boolean nativeUnavailable() {
        held();
        return nativeUnavailable;
    }

    /** The source the next listing will come from in the given mode. */
    public ThreadReport.Source nextSource(Mode mode) {
        return skipsLibrary(mode) ? ThreadReport.Source.THREAD_MXBEAN : ThreadReport.Source.NATIVE;
    }

    public Outcome<ThreadReport> report(Mode mode, boolean contended) {
        return report(mode, contended, () -> ThreadMXBeanSource.threads(contended));
    }

    /**
     * The listing in the given mode; {@code fromMXBean} gives it where the
     * ThreadMXBean is the source (read from a dump already taken, say).
     */
    public Outcome<ThreadReport> report(Mode mode, boolean contended, Supplier<ThreadReport> fromMXBean) {
        if (mode != Mode.JMX && !(mode == Mode.AUTO && nativeRisk != null)) {
            int held = held();
            // The same words as when the report answers null: to the user both mean this VM gives none.
            if (mode == Mode.NATIVE && (held & OWNED_MONITORS) == 0) return Outcome.failed(NOT_AVAILABLE);
            if (!nativeUnavailable) {
                String text = nativeReport.apply(contended && (held & CONTENDED_MONITOR) != 0);
                if (text != null) {
                    nativeAnswered = true;
                    ThreadReport r = fromLibrary(text, contended ? monitorByName : Map::of);
                    return Outcome.ok(contended ? withParkedBlockers(r, parkedBlockerByName) : r);
                }
                if (mode == Mode.NATIVE) return Outcome.failed(NOT_AVAILABLE);
                if (!nativeAnswered) {
                    nativeUnavailable = true;
                    notice.accept("the library's thread report is not available in this VM;"
                                  + " threads come from the ThreadMXBean from now on");
                }
            }
        }
        return Outcome.ok(fromMXBean.get());
    }

    /**
     * The report with each parked thread's blocker and its owner, which the
     * library's report does not name, from {@code blockerByName} (asked only
     * when a parked thread is listed).
     */
    static ThreadReport withParkedBlockers(ThreadReport r, Supplier<Map<String, String[]>> blockerByName) {
        Map<String, String[]> byName = null;
        List<ThreadEntry> entries = new ArrayList<>(r.threads().size());
        for (ThreadEntry e : r.threads()) {
            if (e.state().equals("PARKED") && e.waitingOn() == null) {
                if (byName == null) byName = blockerByName.get();
                String[] b = byName.get(e.name());
                if (b != null) e = e.waitingOn(b[0], b[1]);
            }
            entries.add(e);
        }
        return byName == null ? r : new ThreadReport(r.source(), entries);
    }

    /** A library report as entries with Java class names, nothing taken from the ThreadMXBean. */
    public static ThreadReport fromLibrary(String text) { return fromLibrary(text, Map::of); }

    /**
     * A library report as entries with Java class names. The monitor of a
     * thread in Object.wait is the object it waits on, not one it is blocked
     * on; where the library names none for a waiting or blocked thread, the
     * class comes from {@code monitorByName}, asked once and only then.
     */
    public static ThreadReport fromLibrary(String text, Supplier<Map<String, String>> monitorByName) {
        List<ThreadRecord> records = ThreadReportParser.parse(text);
        List<ThreadEntry> entries = new ArrayList<>(records.size());
        Map<String, String> byName = null;
        for (ThreadRecord r : records) {
            List<String> owned = new ArrayList<>(r.ownedMonitors().size());
            for (String s : r.ownedMonitors()) owned.add(Signatures.toClassName(s));
            String monitor = Signatures.toClassName(r.contendedMonitor());
            boolean waiting = r.state().equals("OBJECT WAIT");
            if (monitor == null && (waiting || r.state().equals("BLOCKED ON MONITOR EVENT"))) {
                if (byName == null) byName = monitorByName.get();
                monitor = byName.get(r.name());
            }
            entries.add(new ThreadEntry(r.name(), r.priority(), r.state(), r.daemon(), owned, waiting ? null : monitor,
                                        waiting ? monitor : null));
        }
        return new ThreadReport(ThreadReport.Source.NATIVE, entries);
    }
}
