package lvtest.threads;

import java.util.ArrayList;
import java.util.List;
import lvtest.JvmRun;

/**
 * The thread report and dump options on the real VM, the agent loaded with
 * -agentpath (the natives then resolve against the agent library). args[0]
 * names the case: states, many, churn, risk, vmdump or loaded.
 */
public final class ThreadsJvmTest {
    private ThreadsJvmTest() {}

    static List<String> opts(String... extra) {
        List<String> l = new ArrayList<>();
        l.add(JvmRun.agentPath(null));
        l.add("-Xss512k");
        for (String e : extra) l.add(e);
        return l;
    }

    /**
     * A clean run: exit 0, no JNI warning, no agent diagnostic, the fixture's
     * line. HotSpot prints its -Xcheck:jni warnings on standard output, so
     * both streams are searched.
     */
    static JvmRun.Result clean(JvmRun.Result r, String line) {
        r.assertExit(0).assertNoJniWarnings();
        for (String l : r.outLines()) {
            r.check(!(l.contains("WARNING") && (l.contains("JNI") || l.contains("native method"))), "JNI warning: " + l);
        }
        r.check(r.agentLines().isEmpty(), "agent diagnostics");
        r.check(!r.err.contains("UnsatisfiedLinkError"), "natives resolved against the agent library");
        boolean seen = false;
        for (String l : r.outLines()) seen |= l.startsWith(line);
        r.check(seen, "fixture line \"" + line + "\"");
        return r;
    }

    public static void main(String[] args) {
        switch (args[0]) {
            case "states":
                clean(JvmRun.run(opts(), "lvtest.threads.StatesFixture"), "states ok");
                break;
            case "many":
                clean(JvmRun.run(opts(), "lvtest.threads.ManyFixture", "1000"), "many ok");
                break;
            case "churn":
                // With escape analysis on, HotSpot's escape barrier under
                // GetOwnedMonitorInfo can crash the VM or stall a short-lived
                // thread (see EscapeBarrierRisk); this case is about
                // the report under churn, so it runs without that fault.
                clean(JvmRun.run(opts("-XX:-DoEscapeAnalysis"), "lvtest.threads.ChurnFixture", "4000"), "churn ok");
                break;
            case "risk":
                // The automatic source keeps off the library's monitor queries
                // exactly where HotSpot's escape barrier can run: escape analysis
                // on and a compiler that keeps its results (C2).
                String[][] vms = {
                    {"", "THREAD_MXBEAN known=true"},
                    {"-XX:-TieredCompilation", "THREAD_MXBEAN known=true"},
                    {"-XX:-DoEscapeAnalysis", "NATIVE known=false"},
                    {"-Xint", "NATIVE known=false"},
                    {"-XX:TieredStopAtLevel=1", "NATIVE known=false"}};
                for (String[] vm : vms) {
                    List<String> o = vm[0].isEmpty() ? opts() : opts(vm[0]);
                    clean(JvmRun.run(o, "lvtest.threads.RiskFixture"), "risk source=" + vm[1]);
                }
                break;
            case "vmdump":
                // OpenJDK offers none of the dump extensions: the agent declines.
                clean(JvmRun.run(opts(), "lvtest.threads.VmDumpFixture"), "vmdump set=-1 query=null reset=-1");
                break;
            case "loaded": {
                // Loaded from Java code the agent comes too late for the monitor
                // capabilities, which HotSpot grants only while the VM starts:
                // the report is abandoned with the VM's answer named.
                List<String> o = new ArrayList<>();
                o.add("-Xss512k");
                JvmRun.Result r = JvmRun.run(o, "lvtest.threads.LibraryLoadFixture", JvmRun.lib());
                r.assertExit(0).assertNoJniWarnings();
                r.check(r.outLines().contains("loaded report=null"), "no report without the capabilities");
                r.check(r.agentLines().equals(List.of("lumivane: GetOwnedMonitorInfo returned an error 99")),
                        "the missing capability named");
                break;
            }
            default:
                throw new AssertionError("unknown case " + args[0]);
        }
        System.out.println("threads jvm test " + args[0] + " passed");
    }
}
