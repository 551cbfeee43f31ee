package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.LinkedList;
import java.util.List;
import java.util.Map;
import java.util.Queue;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Which source the thread listing comes from, and when the library is asked. */
class ThreadsTest {
    static final String REPORT = "main@#5@#RUNNABLE@#0@#1@#Lcom/example/Lock;@#@#"
                                 + "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#0@#[Ljava/lang/Object;@#";

    /** A library whose report answers the queued texts in turn, counting the calls. */
    static final class FakeLibrary {
        final Queue<String> answers = new LinkedList<>();
        final List<Boolean> calls = new ArrayList<>();
        final List<String> notices = new ArrayList<>();

        Threads threads() {
            return new Threads(contended -> {
                calls.add(contended);
                return answers.poll();
            }, notices::add);
        }
    }

    @Test
    void theLibraryReportWithJavaClassNames() {
        FakeLibrary lib = new FakeLibrary();
        lib.answers.add(REPORT);
        ThreadReport r = lib.threads().report(Threads.Mode.AUTO, true).orThrow();
        assertEquals(ThreadReport.Source.NATIVE, r.source());
        assertEquals(List.of(new ThreadEntry("main", 5, "RUNNABLE", false, List.of("com.example.Lock"), null),
                             new ThreadEntry("worker", 7, "BLOCKED ON MONITOR EVENT", true, List.of(), "java.lang.Object[]")),
                     r.threads());
        assertEquals(List.of(true), lib.calls);
    }

    @Test
    void aFirstNullGivesTheLibraryUpForGood() {
        FakeLibrary lib = new FakeLibrary();
        Threads t = lib.threads();
        for (int i = 0; i < 3; i++) {
            ThreadReport r = t.report(Threads.Mode.AUTO, false).orThrow();
            assertEquals(ThreadReport.Source.THREAD_MXBEAN, r.source());
            assertTrue(r.threads().stream().anyMatch(e -> e.name().equals(Thread.currentThread().getName())));
        }
        assertEquals(1, lib.calls.size());
        assertEquals(1, lib.notices.size());
        assertTrue(t.nativeUnavailable());
        assertEquals(ThreadReport.Source.THREAD_MXBEAN, t.nextSource(Threads.Mode.AUTO));
    }

    @Test
    void aNullAfterAnswersFallsBackForThatCallOnly() {
        FakeLibrary lib = new FakeLibrary();
        lib.answers.add(REPORT);
        lib.answers.add(null);
        lib.answers.add(REPORT);
        Threads t = lib.threads();
        List<ThreadReport.Source> sources = new ArrayList<>();
        for (int i = 0; i < 3; i++) sources.add(t.report(Threads.Mode.AUTO, true).orThrow().source());
        assertEquals(List.of(ThreadReport.Source.NATIVE, ThreadReport.Source.THREAD_MXBEAN, ThreadReport.Source.NATIVE), sources);
        assertFalse(t.nativeUnavailable());
        assertTrue(lib.notices.isEmpty());
    }

    @Test
    void nativeModeFailsAndJmxModeNeverAsks() {
        FakeLibrary lib = new FakeLibrary();
        Threads t = lib.threads();
        Outcome<ThreadReport> failed = t.report(Threads.Mode.NATIVE, true);
        assertEquals(Outcome.Status.FAILED, failed.status());
        assertFalse(t.nativeUnavailable());
        assertEquals(ThreadReport.Source.THREAD_MXBEAN, t.report(Threads.Mode.JMX, true).orThrow().source());
        assertEquals(1, lib.calls.size());
    }

    /** A library holding the given capabilities, with a ThreadMXBean lookup that counts its calls. */
    static final class Capable {
        final FakeLibrary lib = new FakeLibrary();
        final List<String> lookups = new ArrayList<>();
        Map<String, String> byName = Map.of();

        Threads threads(int capabilities) {
            return new Threads(contended -> {
                lib.calls.add(contended);
                return lib.answers.poll();
            }, () -> capabilities, () -> {
                lookups.add("lookup");
                return byName;
            }, lib.notices::add);
        }
    }

    @Test
    void withoutTheOwnedMonitorCapabilityTheLibraryIsNeverAsked() {
        Capable c = new Capable();
        c.lib.answers.add(REPORT);
        Threads t = c.threads(Threads.CONTENDED_MONITOR);
        assertEquals(ThreadReport.Source.THREAD_MXBEAN, t.nextSource(Threads.Mode.AUTO));
        assertEquals(ThreadReport.Source.THREAD_MXBEAN, t.report(Threads.Mode.AUTO, true).orThrow().source());
        Outcome<ThreadReport> nativeOnly = t.report(Threads.Mode.NATIVE, true);
        assertEquals(Outcome.Status.FAILED, nativeOnly.status());
        assertEquals("the library's thread report is not available in this VM", nativeOnly.message());
        assertEquals(List.of(), c.lib.calls);
        assertEquals(List.of(), c.lib.notices);
    }

    @Test
    void withoutTheContendedCapabilityTheReportIsAskedWithoutAndTheMonitorsComeFromTheThreadMXBean() {
        Capable c = new Capable();
        c.lib.answers.add("b@#5@#BLOCKED ON MONITOR EVENT@#1@#0@#@#");
        c.byName = Map.of("b", "app.Ledger");
        ThreadReport r = c.threads(Threads.OWNED_MONITORS).report(Threads.Mode.AUTO, true).orThrow();
        assertEquals(List.of(false), c.lib.calls);
        assertEquals(ThreadReport.Source.NATIVE, r.source());
        assertEquals(List.of(new ThreadEntry("b", 5, "BLOCKED ON MONITOR EVENT", true, List.of(), "app.Ledger", null)),
                     r.threads());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // report record | contended asked | expected blocked on | expected waiting on | ThreadMXBean asked
        "w@#5@#OBJECT WAIT@#1@#0@#Lapp/Mailbox;@# | true  |            | app.Mailbox | false",
        "w@#5@#OBJECT WAIT@#1@#0@#@#              | true  |            | app.Box     | true",
        "w@#5@#OBJECT WAIT@#1@#0@#@#              | false |            |             | false",
        "w@#5@#BLOCKED ON MONITOR EVENT@#1@#0@#Lapp/Ledger;@# | true | app.Ledger |     | false",
        "w@#5@#SLEEPING@#1@#0@#@#                 | true  |            |             | false",
        "v@#5@#OBJECT WAIT@#1@#0@#@#              | true  |            |             | true"})
    void aWaitingThreadShowsTheObjectItWaitsOnApartFromTheMonitorItIsBlockedOn(String record, boolean contended,
                                                                             String blockedOn, String waitingOn,
                                                                             boolean asked) {
        Capable c = new Capable();
        c.lib.answers.add(record);
        c.byName = Map.of("w", "app.Box");
        ThreadEntry e = c.threads(Threads.OWNED_MONITORS | Threads.CONTENDED_MONITOR).report(Threads.Mode.AUTO, contended)
            .orThrow().threads().get(0);
        assertEquals(blockedOn, e.contendedMonitor());
        assertEquals(waitingOn, e.waitingOn());
        assertEquals(asked ? List.of("lookup") : List.of(), c.lookups);
        assertEquals(List.of(contended), c.lib.calls);
    }

    @Test
    void aRiskyVmKeepsTheAutomaticModeOffTheLibrary() {
        FakeLibrary lib = new FakeLibrary();
        lib.answers.add(REPORT);
        Threads t = lib.threads().avoidingLibrary("monitor queries can crash this VM");
        assertEquals(ThreadReport.Source.THREAD_MXBEAN, t.nextSource(Threads.Mode.AUTO));
        assertEquals(ThreadReport.Source.THREAD_MXBEAN, t.report(Threads.Mode.AUTO, true).orThrow().source());
        assertTrue(lib.calls.isEmpty());
        assertTrue(lib.notices.isEmpty());
        assertFalse(t.nativeUnavailable());
        // Asked for by name, the library still answers.
        assertEquals(ThreadReport.Source.NATIVE, t.nextSource(Threads.Mode.NATIVE));
        assertEquals(ThreadReport.Source.NATIVE, t.report(Threads.Mode.NATIVE, false).orThrow().source());
        assertEquals(List.of(false), lib.calls);
    }

    /** A parked thread of the library's report gets its blocker and owner by name; others are left as they were. */
    @Test
    void parkedThreadsOfTheLibraryReportGetTheirBlocker() {
        ThreadEntry parked = new ThreadEntry("worker", 5, "PARKED", false, List.of(), null);
        ThreadEntry sleeping = new ThreadEntry("sleeper", 5, "SLEEPING", false, List.of(), null);
        ThreadReport r = new ThreadReport(ThreadReport.Source.NATIVE, List.of(parked, sleeping));
        ThreadReport filled = Threads.withParkedBlockers(r, () -> Map.of("worker", new String[] {"a.Sync", "holder"}));
        assertEquals("a.Sync", filled.threads().get(0).waitingOn());
        assertEquals("holder", filled.threads().get(0).waitingOnOwner());
        assertEquals(sleeping, filled.threads().get(1));
        // Without a parked thread the ThreadMXBean is not asked at all.
        ThreadReport none = new ThreadReport(ThreadReport.Source.NATIVE, List.of(sleeping));
        assertTrue(Threads.withParkedBlockers(none, () -> { throw new AssertionError("asked"); }) == none);
    }
}
