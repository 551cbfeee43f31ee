package com.velmor.java.diagnostics.lumivane.agent.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.LinkedList;
import java.util.List;
import java.util.Queue;
import org.junit.jupiter.api.Test;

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
}
