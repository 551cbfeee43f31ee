package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * Every error case of the client: a clear message, its exit code, no output,
 * and nothing left in the target VM, which still works and ends healthy.
 */
public final class ErrorsTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);

        long gone = unusedPid();
        Client.fails(3, "no such process: " + gone, Long.toString(gone), "threads");

        Process sleeper = new ProcessBuilder("sleep", "60").start();
        try {
            Client.fails(3, "process " + sleeper.pid() + " is not a Java VM", Long.toString(sleeper.pid()), "threads");
        } finally {
            sleeper.destroyForcibly();
        }

        try (Sample s = Sample.plain()) {
            // A thread's id opens /proc/TID as its process's does; the client names the process instead.
            long thread;
            try (var tasks = Files.list(Path.of("/proc", Long.toString(s.pid), "task"))) {
                thread = tasks.mapToLong(t -> Long.parseLong(t.getFileName().toString())).filter(t -> t != s.pid).max()
                    .orElseThrow();
            }
            Client.fails(3, thread + " is a thread of the process " + s.pid + ", not a process: give " + s.pid
                         + " to report on that VM", Long.toString(thread), "threads");
            JvmRun.check(!Files.exists(Path.of("/tmp/.lumivane_pid" + s.pid)), "the agent was loaded for a thread's id");
            s.stopAndCheck();
        }

        try (Sample closed = Sample.plain("-XX:+DisableAttachMechanism")) {
            Client.fails(3, "attach is disabled in the target VM " + closed.pid + " (it runs with -XX:+DisableAttachMechanism)",
                         Long.toString(closed.pid), "threads");
            closed.stopAndCheck();
        }

        // Bad command lines: exit 2 before anything is attached.
        for (List<String> bad : List.of(List.of("abc", "threads"), List.of("0", "version"), List.of("1", "frobnicate"),
                                        List.of("1"), List.of("1", "histogram", "--top", "-1"), List.of("1", "trace", "--out", "x"),
                                        List.of("1", "locks", "--seconds", "0"), List.of("1", "histogram", "--top", "many"))) {
            JvmRun.Result r = Client.run(bad.toArray(new String[0]));
            r.assertExit(2);
            r.check(r.out.isEmpty() && !r.err.isEmpty(), "no message for a bad command line");
        }

        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            Path missing = Path.of("/nonexistent/liblumivane.so");
            JvmRun.Result r = Client.runWith(List.of("-Dlumivane.lib=" + missing), pid, "threads");
            r.assertExit(4);
            r.check(r.errLines().equals(List.of("lumivane: the agent library " + missing + " (from -Dlumivane.lib) does not exist")),
                    "library message");
            Path noJar = Files.createTempDirectory("lvjar").resolve("lumivane-agent.jar");
            r = Client.runWith(List.of("-Dlumivane.agentJar=" + noJar), pid, "version");
            r.assertExit(4);
            r.check(r.errLines().equals(List.of("lumivane: the agent jar " + noJar + " (from -Dlumivane.agentJar) does not exist")),
                    "jar message");
            // An output path that is not a regular file: refused by name, before the attach, and left as it was.
            Path outDir = Files.createTempDirectory("lvout");
            Path fifo = outDir.resolve("fifo");
            JvmRun.check(new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor() == 0, "mkfifo failed");
            Path link = Files.createSymbolicLink(outDir.resolve("link"), outDir.resolve("planted"));
            for (Object[] c : new Object[][] {{outDir, "a directory"}, {fifo, "a FIFO"}, {link, "a symbolic link"}}) {
                Client.fails(2, "will not write to " + c[0] + ": it is " + c[1] + ", not a regular file",
                             pid, "trace", "--seconds", "1", "--out", c[0].toString());
            }
            JvmRun.check(Files.isDirectory(outDir) && Files.isSymbolicLink(link) && Files.notExists(outDir.resolve("planted"))
                         && !Files.isRegularFile(fifo), "an output path was changed");
            // Nothing reached the target: no channel, no library in it.
            JvmRun.check(!Files.exists(Path.of("/tmp/.lumivane_pid" + pid)) && !Files.readString(Path.of("/proc", pid, "maps")).contains("liblumivane"),
                         "the agent was loaded by a failed command");
            // threads=native cannot work in an attached HotSpot: refused up front (exit 5) with the reason.
            Client.fails(5, "threads=native is refused: the native thread report is not available in this VM (an agent attached"
                            + " to a running HotSpot VM gets no monitor capabilities; one named with -agentpath on the VM's"
                            + " command line does)", "--agent-options", "threads=native", pid, "threads");
            Map<String, Object> v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            // The agent runs with what works, and says what it refused.
            JvmRun.check(Json.number(v.get("launchCount")) == 1 && "threads=auto".equals(v.get("agentOptions"))
                         && Json.array(v.get("optionWarnings")).size() == 1
                         && ((String) Json.array(v.get("optionWarnings")).get(0)).startsWith("threads=native is refused: "),
                         "version: " + v);
            // The Java half said nothing there (the library's own failure line of the one native report it was asked is its own).
            JvmRun.check(s.errLinesStartingWith("LVLaunchMBean").isEmpty(), "the Java half wrote to the VM's standard error:\n" + s.err());
            s.stopAndCheck();
        }
        // A target that stops answering (stopped by SIGSTOP once the agent is in) must not keep
        // the client waiting for ever: it gives up with exit 3; the VM, continued, works on.
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            Client.ok(pid, "version");
            signal("STOP", s.pid);
            JvmRun.Result r;
            try {
                r = Client.runWith(List.of("-Dlumivane.timeout=2"), pid, "threads");
            } finally {
                signal("CONT", s.pid);
            }
            r.assertExit(3);
            r.check(r.errLines().equals(List.of("lumivane: no answer from the target VM within 2 s"
                                                + " (LUMIVANE_TIMEOUT sets the limit in seconds, 0 waits for ever)")),
                    "timeout message");
            r.check(r.out.isEmpty(), "output on a failure");
            JvmRun.check(Client.ok(pid, "threads").out.contains("lv-ledger-blocked"), "no sample threads after the VM continued");
            s.stopAndCheck();
        }
        System.out.println("client error cases: ok");
    }

    static void signal(String name, long pid) throws Exception {
        Process k = new ProcessBuilder("kill", "-" + name, Long.toString(pid)).inheritIO().start();
        JvmRun.check(k.waitFor() == 0, "kill -" + name + " " + pid + " failed");
    }

    /**
     * A process id that no process can have: the kernel hands out ids below
     * pid_max only. A free id below it may be taken by any new process or
     * thread before the client looks (pid_max is 32768 on some machines).
     */
    static long unusedPid() throws Exception {
        return Long.parseLong(Files.readAllLines(Path.of("/proc/sys/kernel/pid_max")).get(0).trim());
    }
}
