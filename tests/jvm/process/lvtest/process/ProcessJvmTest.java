package lvtest.process;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterParser;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import lvtest.JvmRun;

/**
 * Process figures and memory counters on the real VM: the figures against
 * the platform MXBean and /proc, reached through -agentpath alone and through
 * System.load; the counters absent on a VM without memory categories.
 */
public final class ProcessJvmTest {
    private ProcessJvmTest() {}

    static long pageSize() throws Exception {
        Process p = new ProcessBuilder("getconf", "PAGESIZE").start();
        String out = new String(p.getInputStream().readAllBytes()).trim();
        JvmRun.check(p.waitFor() == 0, "getconf PAGESIZE failed");
        return Long.parseLong(out);
    }

    static List<String> opts(String... o) throws Exception {
        List<String> l = new ArrayList<>(Arrays.asList(o));
        // Host figures on both sides, whatever cgroup the test runs in.
        l.add("-XX:-UseContainerSupport");
        l.add("-Dlv.pageSize=" + pageSize());
        l.add("-Dlv.lib=" + JvmRun.lib());
        return l;
    }

    static void figuresWithAgentPath() throws Exception {
        JvmRun.Result r = JvmRun.run(opts(JvmRun.agentPath(null)), "lvtest.process.FiguresFixture");
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.outLines().contains("figures ok"), "figures through -agentpath");
        r.check(!r.err.contains("UnsatisfiedLinkError"), "natives resolved against the agent library");
    }

    static void figuresWithSystemLoad() throws Exception {
        JvmRun.Result r = JvmRun.run(opts(), "lvtest.process.FiguresFixture", "load");
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.outLines().contains("figures ok"), "figures through System.load");
    }

    static void controlWithoutLibrary() throws Exception {
        JvmRun.Result r = JvmRun.run(opts(), "lvtest.process.FiguresFixture");
        r.check(r.exit != 0 && r.err.contains("UnsatisfiedLinkError"), "without the library the natives are missing");
    }

    static void countersAbsent() throws Exception {
        JvmRun.Result r = JvmRun.run(opts(JvmRun.agentPath(null)), "lvtest.process.CountersFixture");
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.outLines().contains("supported=false counters=null"), "no memory categories on this VM");
        r.check(r.outLines().contains("parsed=0"), "nothing to parse");
        for (String l : r.agentLines()) r.check(!l.contains("memory categories"), "no counter diagnostics: " + l);
    }

    static void parserReadsTheLines() {
        String text = "memcounterinfo, JRE, 4096, 2, 8192, 3, -1, 1, 2\n"
                      + "memcounterinfo, a, b, -9223372036854775803, 0, 0, 7, 0, -1, 1\n";
        List<MemoryCounterParser.Category> c = MemoryCounterParser.parse(text);
        JvmRun.check(c != null && c.size() == 2, "two categories");
        JvmRun.check(c.get(0).name.equals("JRE") && c.get(0).counters[2] == 8192 && c.get(0).links[0] == -1
                     && c.get(0).links[2] == 2, "first line");
        JvmRun.check(c.get(1).name.equals("a, b") && c.get(1).counters[0] == Long.MIN_VALUE + 5
                     && c.get(1).links[2] == 1, "name holding the separator");
        JvmRun.check(MemoryCounterParser.parse("memcounterinfo, x, 1, 2\n") == null, "too few numbers");
        JvmRun.check(MemoryCounterParser.parse("other, x, 1, 2, 3, 4, 5, 6, 7\n") == null, "wrong prefix");
        JvmRun.check(MemoryCounterParser.parse(null).isEmpty(), "null text");
    }

    public static void main(String[] args) throws Exception {
        new JvmRun.Cases()
            .add("parser_reads_the_lines", ProcessJvmTest::parserReadsTheLines)
            .add("figures_with_agent_path", ProcessJvmTest::figuresWithAgentPath)
            .add("figures_with_system_load", ProcessJvmTest::figuresWithSystemLoad)
            .add("control_without_library", ProcessJvmTest::controlWithoutLibrary)
            .add("counters_absent", ProcessJvmTest::countersAbsent)
            .run();
    }
}
