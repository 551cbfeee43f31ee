package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import lvtest.JvmRun;

/**
 * A standard VM without JDK Flight Recorder (its runtime lacks the jdk.jfr
 * module): lock statistics, trace recordings and profiles are not offered, with that
 * reason, no file is made, and the features of other engines still answer
 * (the memory counters from the platform MXBeans).
 */
public final class StandardNoJfrTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lvnojfr");
        try (Child c = Child.plain("lvtest.client.GcApp", "--limit-modules",
                                   "java.base,java.management,java.management.rmi,java.rmi,java.instrument,"
                                   + "jdk.management,jdk.management.agent")) {
            String pid = c.pidText();
            Client.fails(5, "lock statistics are not offered by this VM (it has no jdk.jfr module)", pid, "locks", "--seconds", "1");
            Path trace = dir.resolve("t.jfr");
            Client.fails(5, "trace data is not offered by this VM (it has no jdk.jfr module)",
                         pid, "trace", "--seconds", "1", "--out", trace.toString());
            JvmRun.check(!Files.exists(trace), "a refused recording left a file");
            Path profile = dir.resolve("p.jfr");
            Client.fails(5, "this VM has no JDK Flight Recorder (no jdk.jfr module)",
                         pid, "profile", "--seconds", "1", "--out", profile.toString());
            JvmRun.check(!Files.exists(profile), "a refused profile left a file");
            // Limited to these modules, the VM's DiagnosticCommand MBean offers its operations (VM.log among
            // them) only once the JDK's management agent runs, which lumivane no longer starts in the target.
            Path gc = dir.resolve("gc.log");
            Client.fails(5, "verbose GC capture is not offered by this VM", pid, "gclog", "start", gc.toString());
            JvmRun.check(!Files.exists(gc), "a refused capture left a file");
            JvmRun.check(Client.ok(pid, "counters").outLines().get(1).startsWith("source: the platform MXBeans"), "counters");
            c.quit();
        }
        System.out.println("a standard VM without JFR: ok");
    }
}
