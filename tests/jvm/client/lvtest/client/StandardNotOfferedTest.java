package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import lvtest.JvmRun;

/**
 * The incident commands on standard VMs that lack what they are built on,
 * each state one a real VM can be in: JDK Flight Recorder switched off
 * (-XX:-FlightRecorder), no jdk.management module (no HotSpotDiagnosticMXBean,
 * no process CPU time), and thread CPU time switched off by the application.
 * What needs the missing part is not offered (exit 5) with the reason and
 * leaves no file; what does not still answers. (A VM without the jdk.jfr
 * module: StandardNoJfrTest. No VM option switches thread CPU time off:
 * Linux always measures it.)
 */
public final class StandardNotOfferedTest {
    /** A VM, one command it does not offer and the reason, and one it still answers. */
    record Row(String name, String main, String[] vmOptions, String[] refused, String reason, String[] answered) {}

    static final String NO_JDK_MANAGEMENT = "java.base,java.management,java.instrument";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Row[] rows = {
            new Row("jfr_switched_off", IncidentTest.APP, new String[] {"-XX:-FlightRecorder"},
                    new String[] {"profile", "--seconds", "1", "--out", "FILE.jfr"}, "JDK Flight Recorder is not available in this VM",
                    new String[] {"top", "--seconds", "1"}),
            new Row("no_jdk_management", IncidentTest.APP, new String[] {"--limit-modules", NO_JDK_MANAGEMENT},
                    new String[] {"heapdump", "FILE.hprof"}, "this VM has no HotSpotDiagnosticMXBean to write a heap dump",
                    new String[] {"top", "--seconds", "1"}),
            new Row("thread_cpu_time_off", "lvtest.client.CpuTimeOffApp", new String[0],
                    new String[] {"top", "--seconds", "1"},
                    "thread CPU time measurement is switched off in this VM (ThreadMXBean.setThreadCpuTimeEnabled)",
                    new String[] {"heapdump", "FILE.hprof"}),
        };
        JvmRun.Cases cases = new JvmRun.Cases();
        for (Row row : rows) cases.add(row.name(), () -> check(row));
        cases.run();
    }

    static void check(Row row) throws Exception {
        Path dir = Files.createTempDirectory("lv-not-offered-");
        try (Child c = Child.plain(row.main(), row.vmOptions())) {
            String pid = c.pidText();
            Client.fails(5, row.reason(), withPid(pid, dir, row.refused()));
            try (var left = Files.list(dir)) {
                JvmRun.check(left.findAny().isEmpty(), row.name() + ": a refused command left a file");
            }
            JvmRun.Result r = Client.ok(withPid(pid, dir, row.answered()));
            r.check(!r.out.isEmpty(), row.name() + ": no answer");
            c.quit();
        } finally {
            JvmRun.deleteTree(dir);
        }
    }

    /** The pid first, FILE in the arguments named in the scratch folder. */
    static String[] withPid(String pid, Path dir, String[] args) {
        String[] all = new String[args.length + 1];
        all[0] = pid;
        for (int k = 0; k < args.length; k++) all[k + 1] = args[k].replace("FILE", dir.resolve("out").toString());
        return all;
    }
}
