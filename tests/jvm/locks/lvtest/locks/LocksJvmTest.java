package lvtest.locks;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.LockReportParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.LockReportParser.Monitor;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.LockReportParser.Report;
import java.util.ArrayList;
import java.util.List;
import lvtest.JvmRun;

/**
 * Lock monitoring on the real VM, which has no lock monitor extension: the
 * natives answer "not available" and null without a crash or JNI warning,
 * through -agentpath and through System.load. Also the report parser over
 * report texts as the library writes them.
 */
public final class LocksJvmTest {
    private LocksJvmTest() {}

    static final String EXPECTED = "start=98 stop=98 report=null after=null parsed=null";

    static void noLockMonitor(List<String> opts, String... args) {
        JvmRun.Result r = JvmRun.run(opts, "lvtest.locks.NoLockMonitorFixture", args);
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.outLines().equals(List.of(EXPECTED, EXPECTED)), "98, 98 and null twice");
        for (String l : r.agentLines()) {
            r.check(!l.toLowerCase().contains("rask") && !l.contains("lock"), "no lock diagnostics: " + l);
        }
    }

    static void controlWithoutLibrary() {
        JvmRun.Result r = JvmRun.run(List.of(), "lvtest.locks.NoLockMonitorFixture");
        r.check(r.exit != 0 && r.err.contains("UnsatisfiedLinkError") && r.err.contains("startTovia"),
                "without the library the natives are missing");
    }

    static final String RAW_LINE =
        "systemMonitor,    20,       10,       10,        2,        0,        3,        4,    50,       50,  Thread lock,";
    static final String JAVA_LINE =
        "javaMonitor,     0, -2147483648, 2147483647,        0,        1,       -7, 2147483647,  -100, 4294967296,"
        + "  a, b,javaMonitor, c,";
    static final String NAN_LINE =
        "javaMonitor,  -nan,        4,        0,        3,        4,        0,        0,   inf,        0,  x,";

    static void parserReadsReports() {
        Report r = LockReportParser.parse("IntervalTime, 1000," + RAW_LINE + JAVA_LINE + NAN_LINE + "reportcomplete");
        JvmRun.check(r != null && !r.stopped() && r.intervalTime() == 1000, "interval " + r);
        JvmRun.check(r.rawMonitors().equals(List.of(new Monitor("systemMonitor", 20, 10, 10, 2, 0, 3, 4, 50, 50,
                                                                "Thread lock"))), "raw monitor " + r);
        List<Monitor> java = r.javaMonitors();
        JvmRun.check(java.size() == 2, "two Java monitors " + java);
        JvmRun.check(java.get(0).equals(new Monitor("javaMonitor", 0, Integer.MIN_VALUE, Integer.MAX_VALUE, 0, 1, -7,
                                                    Integer.MAX_VALUE, -100, 4294967296.0, "a, b,javaMonitor, c")),
                     "name with commas " + java.get(0));
        JvmRun.check(Double.isNaN(java.get(1).contendedPercent()) && java.get(1).heldPercent() == Double.POSITIVE_INFINITY
                     && java.get(1).name().equals("x"), "nan and inf " + java.get(1));

        Report empty = LockReportParser.parse("IntervalTime, -5,reportcomplete");
        JvmRun.check(empty.intervalTime() == -5 && empty.rawMonitors().isEmpty() && empty.javaMonitors().isEmpty(),
                     "no monitors " + empty);

        Report stop = LockReportParser.parse("Stopping RASK, Java Monitor Count 1\n");
        JvmRun.check(stop.stopped() && stop.stopMessage().equals("Stopping RASK, Java Monitor Count 1")
                     && stop.javaMonitors().isEmpty(), "stop message " + stop);
        JvmRun.check(LockReportParser.parse(null) == null && LockReportParser.parse("") == null, "no report");

        StringBuilder many = new StringBuilder("IntervalTime, 7,");
        for (int i = 0; i < 1000; i++) many.append(RAW_LINE);
        many.append("reportcomplete");
        JvmRun.check(LockReportParser.parse(many.toString()).rawMonitors().size() == 1000, "a thousand lines");

        String[] malformed = {
            "IntervalTime, 1000," + RAW_LINE,                                // no end mark
            "IntervalTime, 1000,reportcomplete,",                            // text after the end mark
            "IntervalTime, x,reportcomplete",                                // interval not a number
            "IntervalTime, 1000,otherMonitor, 1,reportcomplete",             // unknown kind
            "IntervalTime, 1000," + RAW_LINE.replace("  Thread", " Thread") + "reportcomplete",  // one blank
            "interval",
        };
        List<String> accepted = new ArrayList<>();
        for (String m : malformed) {
            try {
                LockReportParser.parse(m);
                accepted.add(m);
            } catch (IllegalArgumentException expected) {
                // refused, as it should be
            }
        }
        JvmRun.check(accepted.isEmpty(), "malformed texts accepted: " + accepted);
    }

    public static void main(String[] args) {
        new JvmRun.Cases()
            .add("parser_reads_reports", LocksJvmTest::parserReadsReports)
            .add("no_lock_monitor_with_agent_path", () -> noLockMonitor(List.of(JvmRun.agentPath(null))))
            .add("no_lock_monitor_with_system_load", () -> noLockMonitor(List.of("-Dlv.lib=" + JvmRun.lib()), "load"))
            .add("control_without_library", LocksJvmTest::controlWithoutLibrary)
            .run();
    }
}
