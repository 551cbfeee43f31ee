package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;
import java.util.function.Function;

/**
 * The thread listing, from the library's report when it can give one and
 * from the VM's ThreadMXBean otherwise.
 *
 * An agent attached to a running HotSpot VM does not get the monitor
 * capabilities, so the library's report answers null there and writes an
 * error line into the VM's standard error on every call. In the automatic
 * mode the first null from a library that never answered decides: the
 * library is not asked again in this VM. A null after earlier answers counts
 * as passing (a VM call that failed for the moment) and only that call falls
 * back.
 */
public final class Threads {
    /** Which source to use. */
    public enum Mode { AUTO, NATIVE, JMX }

    private final Function<Boolean, String> nativeReport;
    private final Consumer<String> notice;
    private volatile boolean nativeAnswered;
    private volatile boolean nativeUnavailable;

    /**
     * @param nativeReport the library's report text, contended monitors as asked (null when it gives none)
     * @param notice where to say once that the library's report is given up
     */
    public Threads(Function<Boolean, String> nativeReport, Consumer<String> notice) {
        this.nativeReport = nativeReport;
        this.notice = notice;
    }

    public static Threads ofLibrary(Consumer<String> notice) {
        ThreadDataProvider provider = new ThreadDataProvider();
        return new Threads(provider::getThreads, notice);
    }

    /** Whether the library's report has been given up in this VM. */
    public boolean nativeUnavailable() { return nativeUnavailable; }

    /** The source the next listing will come from in the given mode. */
    public ThreadReport.Source nextSource(Mode mode) {
        return mode == Mode.JMX || nativeUnavailable ? ThreadReport.Source.THREAD_MXBEAN : ThreadReport.Source.NATIVE;
    }

    public Outcome<ThreadReport> report(Mode mode, boolean contended) {
        if (mode != Mode.JMX && !nativeUnavailable) {
            String text = nativeReport.apply(contended);
            if (text != null) {
                nativeAnswered = true;
                return Outcome.ok(fromLibrary(text));
            }
            if (mode == Mode.NATIVE) return Outcome.failed("the library's thread report is not available in this VM");
            if (!nativeAnswered) {
                nativeUnavailable = true;
                notice.accept("the library's thread report is not available in this VM;"
                              + " threads come from the ThreadMXBean from now on");
            }
        }
        return Outcome.ok(ThreadMXBeanSource.threads(contended));
    }

    /** A library report as entries with Java class names. */
    public static ThreadReport fromLibrary(String text) {
        List<ThreadRecord> records = ThreadReportParser.parse(text);
        List<ThreadEntry> entries = new ArrayList<>(records.size());
        for (ThreadRecord r : records) {
            List<String> owned = new ArrayList<>(r.ownedMonitors().size());
            for (String s : r.ownedMonitors()) owned.add(Signatures.toClassName(s));
            entries.add(new ThreadEntry(r.name(), r.priority(), r.state(), r.daemon(), owned,
                                        Signatures.toClassName(r.contendedMonitor())));
        }
        return new ThreadReport(ThreadReport.Source.NATIVE, entries);
    }
}
