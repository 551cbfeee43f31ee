package lvtest.agent;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;

import lvtest.JvmRun;

/** Child JVM runs with a chosen class path, and agents attached with jcmd. */
final class AgentRuns {
    private AgentRuns() {}

    static final String LAUNCH_PREFIX = "LVLaunchMBean: started ";
    static final String FATAL = "A fatal error has been detected";

    /** Runs `main` with -Xcheck:jni, the options and exactly the given class path. */
    static JvmRun.Result run(String classPath, List<String> jvmOptions, String main, String... args) {
        List<String> options = new ArrayList<>();
        options.add("-XX:ErrorFile=" + tempDir().resolve("hs_err_%p.log"));
        options.addAll(jvmOptions);
        return JvmRun.exec(JvmRun.javaCommand(options, classPath, main, Arrays.asList(args)), 120);
    }

    static String withAgentJar() { return JvmRun.classPath(); }
    static String fixturesOnly() { return JvmRun.fixtureJar(); }
    static String fixturesAnd(String jar) { return JvmRun.fixtureJar() + java.io.File.pathSeparator + jar; }

    /** The launcher's announcement lines, in order. */
    static List<String> launches(JvmRun.Result r) {
        List<String> l = new ArrayList<>();
        for (String s : r.errLines()) if (s.startsWith(LAUNCH_PREFIX)) l.add(s);
        return l;
    }

    static String launchLine(String pid, String options) {
        return LAUNCH_PREFIX + "pid=" + pid + " options=[" + options + "] args=2";
    }

    /** The pid the application printed ("app pid=N"). */
    static String appPid(JvmRun.Result r) {
        for (String s : r.outLines()) if (s.startsWith("app pid=")) return s.substring("app pid=".length());
        r.check(false, "application printed no pid");
        return null;
    }

    /** Exit 0, the application finished, no VM crash, no JNI warning. */
    static void assertHealthy(JvmRun.Result r) {
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.out.lines().anyMatch(s -> s.startsWith("app done")), "application did not finish");
        r.check(!r.out.contains(FATAL) && !r.err.contains(FATAL), "the VM crashed");
    }

    /** Index of the first line at or after `from` that equals or starts with `text`; -1 if none. */
    static int find(List<String> lines, int from, String text) {
        for (int i = Math.max(from, 0); i < lines.size(); i++) if (lines.get(i).startsWith(text)) return i;
        return -1;
    }

    private static Path temp;

    /** This driver's scratch directory; removed at exit unless a VM left a crash report in it. */
    static synchronized Path tempDir() {
        if (temp != null) return temp;
        try {
            temp = Files.createTempDirectory("lv-agent-jvm-");
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        Path d = temp;
        Runtime.getRuntime().addShutdownHook(new Thread(() -> removeUnlessCrashed(d)));
        return d;
    }

    private static void removeUnlessCrashed(Path d) {
        try (java.util.stream.Stream<Path> all = Files.walk(d)) {
            List<Path> paths = new ArrayList<>();
            all.forEach(paths::add);
            if (paths.stream().anyMatch(p -> p.getFileName().toString().startsWith("hs_err"))) return;
            Collections.reverse(paths);
            for (Path p : paths) Files.deleteIfExists(p);
        } catch (IOException ignored) {
            // a scratch directory left behind is harmless
        }
    }

    /** A WaitingApp run and the outputs of the jcmd attaches made while it ran. */
    static final class Attached {
        final JvmRun.Result run;
        final List<String> jcmdOutputs;

        Attached(JvmRun.Result run, List<String> jcmdOutputs) { this.run = run; this.jcmdOutputs = jcmdOutputs; }

        /** Asserts the k-th attach answered `code` ("return code: N"). */
        void assertAttachResult(int k, int code) {
            String out = jcmdOutputs.get(k);
            run.check(out.contains("return code: " + code + "\n"),
                      "attach " + k + " answered\n" + out + "\nexpected return code " + code);
        }
    }

    /**
     * Starts WaitingApp on `classPath`, attaches the agent once per entry of
     * `attachOptions` (in order, each after the previous one answered; null:
     * no options), then lets the application end.
     */
    static Attached attachWhileRunning(String classPath, List<String> attachOptions) throws Exception {
        return attachWhileRunning(classPath, attachOptions, JvmRun.lib());
    }

    /** The library {@code lib} attached (a copy elsewhere, e.g. one without the agent's jar beside it). */
    static Attached attachWhileRunning(String classPath, List<String> attachOptions, String lib) throws Exception {
        Path dir = Files.createTempDirectory(tempDir(), "attach");
        Path pidFile = dir.resolve("pid");
        Path exitFile = dir.resolve("exit");
        List<String> outputs = Collections.synchronizedList(new ArrayList<>());
        Thread attacher = new Thread(() -> {
            try {
                String pid = waitForPid(pidFile);
                if (pid != null) {
                    for (String opts : attachOptions) outputs.add(jcmdAgentLoad(pid, opts, lib));
                }
            } catch (Exception e) {
                outputs.add("attacher failed: " + e);
            } finally {
                try {
                    Files.writeString(exitFile, "exit");
                } catch (IOException ignored) {
                    // the application then gives up on its own
                }
            }
        });
        attacher.start();
        JvmRun.Result r = run(classPath, List.of(), "lvtest.agent.WaitingApp", pidFile.toString(), exitFile.toString());
        attacher.join();
        r.check(outputs.size() == attachOptions.size(), "attaches made: " + outputs);
        return new Attached(r, outputs);
    }

    private static String waitForPid(Path pidFile) throws Exception {
        for (int i = 0; i < 3000; i++) {
            if (Files.exists(pidFile)) return Files.readString(pidFile).trim();
            Thread.sleep(20);
        }
        return null;
    }

    /** Runs `jcmd PID JVMTI.agent_load <lib> [<options>]` (none when null) and returns its output. */
    static String jcmdAgentLoad(String pid, String options) throws Exception { return jcmdAgentLoad(pid, options, JvmRun.lib()); }

    /** The same with the library {@code lib}. */
    static String jcmdAgentLoad(String pid, String options, String lib) throws Exception {
        Path jcmd = Paths.get(JvmRun.java()).toRealPath().getParent().resolve("jcmd");
        List<String> cmd = new ArrayList<>(List.of(jcmd.toString(), pid, "JVMTI.agent_load", lib));
        if (options != null) cmd.add(options);
        ProcessBuilder pb = JvmRun.processBuilder(cmd);
        pb.redirectErrorStream(true);
        Process p = pb.start();
        p.getOutputStream().close();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("jcmd did not end");
        }
        return new String(out, StandardCharsets.UTF_8);
    }
}
