package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The feature switches: lock monitor, dump options, verbose GC; "not offered" versus "failed". */
class ControlsTest {
    static final String REPORT = "IntervalTime, 1000,"
        + "systemMonitor,    20,       10,       10,        2,        0,        3,        4,    50,       50,  Thread lock,"
        + "javaMonitor,     0,      100,      100,        0,        0,        0,        0,     0,        0,  J,"
        + "reportcomplete";

    @Test
    void lockSamplingSwitchesTheMonitorOffOnEveryOutcome() {
        for (String answer : new String[] {REPORT, null, "", "Stopping RASK, Bad Data\n"}) {
            List<String> calls = new ArrayList<>();
            Locks l = new Locks(() -> { calls.add("start"); return 0; }, () -> { calls.add("stop"); return 0; },
                                () -> { calls.add("report"); return answer; });
            Outcome<LockReport> o = l.sample(0);
            assertEquals(List.of("start", "report", "stop"), calls, "answer " + answer);
            assertEquals(answer != null && !answer.isEmpty(), o.isOk(), "answer " + answer);
        }
    }

    @Test
    void lockReportSystemMonitorsFirst() {
        LockReport r = new Locks(() -> 0, () -> 0, () -> REPORT).report().orThrow();
        assertEquals(1000, r.intervalTicks());
        assertEquals(List.of(LockEntry.Kind.SYSTEM, LockEntry.Kind.JAVA), r.monitors().stream().map(LockEntry::kind).toList());
        assertEquals(new LockEntry(LockEntry.Kind.SYSTEM, "Thread lock", 10, 10, 2, 0, 3, 4, 20, 50, 50), r.monitors().get(0));
        LockReport stopped = new Locks(() -> 0, () -> 0, () -> "Stopping RASK, Raw Monitor Count 3\n").report().orThrow();
        assertEquals("Stopping RASK, Raw Monitor Count 3", stopped.stopMessage());
    }

    @Test
    void aVmWithoutLockMonitorIsNotOfferedAndNeverAskedForAReport() {
        List<String> calls = new ArrayList<>();
        Locks l = new Locks(() -> 98, () -> 98, () -> { calls.add("report"); return null; });
        Outcome<LockReport> o = l.sample(0);
        assertEquals(Outcome.Status.NOT_OFFERED, o.status());
        assertEquals("lock statistics are not offered by this VM", o.message());
        UnsupportedOperationException e = assertThrows(UnsupportedOperationException.class, o::orThrow);
        assertEquals("lock statistics are not offered by this VM", e.getMessage());
        assertEquals(List.of(), calls);
        assertEquals(Outcome.Status.FAILED, new Locks(() -> 103, () -> 0, () -> null).start().status());
    }

    @Test
    void dumpOptions() {
        DumpOptions missing = new DumpOptions(() -> null, s -> -1, () -> -1, () -> false);
        assertEquals("dump options are not offered by this VM", missing.query().message());
        assertEquals(Outcome.Status.NOT_OFFERED, missing.set("x").status());
        assertEquals(Outcome.Status.NOT_OFFERED, missing.reset().status());

        // With other extensions present a null query is a failure, until a setter says the extension is missing.
        DumpOptions vendor = new DumpOptions(() -> null, s -> -1, () -> 0, () -> true);
        assertEquals(Outcome.Status.FAILED, vendor.query().status());
        vendor.set("x");
        assertEquals(Outcome.Status.NOT_OFFERED, vendor.query().status());

        List<String> set = new ArrayList<>();
        DumpOptions working = new DumpOptions(() -> "heap:events=user", s -> { set.add(s); return s.isEmpty() ? 103 : 0; },
                                              () -> 0, () -> true);
        assertEquals("heap:events=user", working.query().orThrow());
        assertEquals(Outcome.Status.OK, working.set("system:none").status());
        Outcome<String> refused = working.set("");
        assertEquals("the VM refused to set its dump options (JVMTI error 103)", refused.message());
        assertEquals(List.of("system:none", ""), set);
    }

    @Test
    void verboseGcOneCaptureAtATime() {
        List<String> registered = new ArrayList<>();
        boolean[] deregisterAnswer = {true};
        VerboseGC gc = new VerboseGC(() -> true, p -> registered.add(p), () -> deregisterAnswer[0]);
        assertEquals("/tmp/a.log", gc.start("/tmp/a.log").orThrow());
        assertEquals("a verbose GC capture into /tmp/a.log is already running", gc.start("/tmp/b.log").message());
        assertEquals(List.of("/tmp/a.log"), registered);
        assertEquals("/tmp/a.log", gc.stop().orThrow());
        assertEquals(null, gc.file());
        deregisterAnswer[0] = false;
        assertEquals(Outcome.Status.FAILED, gc.stop().status());
        assertEquals("verbose GC capture is not offered by this VM",
                     new VerboseGC(() -> false, p -> true, () -> true).start("/tmp/c.log").message());
        assertEquals(Outcome.Status.FAILED, new VerboseGC(() -> true, p -> false, () -> true).start("/tmp/d.log").status());
    }
}
