package lvtest.client;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * A fixture program of this directory as a live child VM: told what to do
 * line by line on its standard input, answering on its standard output. It
 * prints "ready pid=N" first and ends on "quit" or when its input closes.
 */
final class Child implements AutoCloseable {
    final Process process;
    final long pid;
    private final BufferedReader out;
    private final OutputStream in;
    private final JvmRun.StreamCollector err;

    private Child(Process process, long pid, BufferedReader out, JvmRun.StreamCollector err) {
        this.process = process;
        this.pid = pid;
        this.out = out;
        this.in = process.getOutputStream();
        this.err = err;
    }

    /** Without anything of the agent: the client attaches and loads it. */
    static Child plain(String main, String... jvmOptions) throws IOException {
        return start(main, List.of(jvmOptions), JvmRun.fixtureJar());
    }

    /** With -agentpath and the agent's jar on the class path. */
    static Child withAgent(String main, String... jvmOptions) throws IOException {
        return withAgentOptions(main, null, jvmOptions);
    }

    /** The same with agent options (null: none). */
    static Child withAgentOptions(String main, String agentOptions, String... jvmOptions) throws IOException {
        List<String> opts = new ArrayList<>(List.of(jvmOptions));
        opts.add(JvmRun.agentPath(agentOptions));
        return start(main, opts, JvmRun.fixtureJar() + File.pathSeparator + JvmRun.agentJar());
    }

    /** Without the agent, started through a launcher that execs the rest of the command line (unshare ..., sh -c ...). */
    static Child through(List<String> launcher, String main, String... jvmOptions) throws IOException {
        return start(launcher, main, List.of(jvmOptions), JvmRun.fixtureJar());
    }

    private static Child start(String main, List<String> jvmOptions, String classPath) throws IOException {
        return start(List.of(), main, jvmOptions, classPath);
    }

    private static Child start(List<String> launcher, String main, List<String> jvmOptions, String classPath) throws IOException {
        List<String> cmd = new ArrayList<>(launcher);
        cmd.addAll(JvmRun.javaCommand(jvmOptions, classPath, main, List.of()));
        Process p = JvmRun.processBuilder(cmd).start();
        JvmRun.StreamCollector err = new JvmRun.StreamCollector(p.getErrorStream());
        err.start();
        BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        String line = r.readLine();
        if (line == null || !line.startsWith("ready pid=")) {
            p.destroyForcibly();
            throw new AssertionError(main + " did not start: " + line + "\n" + String.join(" ", cmd) + "\n" + err.text());
        }
        return new Child(p, Long.parseLong(line.substring("ready pid=".length()).trim()), r, err);
    }

    String pidText() { return Long.toString(pid); }

    boolean isAlive() { return process.isAlive(); }

    /** The VM's own root directory, through which its mounts are seen. */
    java.nio.file.Path root() { return java.nio.file.Path.of("/proc", pidText(), "root"); }

    String err() { return err.text(); }

    /** Sends a command and answers the next line of output (null when the child ended). */
    String ask(String command) throws IOException {
        in.write((command + "\n").getBytes(StandardCharsets.UTF_8));
        in.flush();
        return out.readLine();
    }

    /** Sends a command and answers the lines of output up to and with the given one (the VM may print lines of its own). */
    List<String> askUntil(String command, String last) throws IOException {
        in.write((command + "\n").getBytes(StandardCharsets.UTF_8));
        in.flush();
        List<String> lines = new ArrayList<>();
        for (String l; (l = out.readLine()) != null;) {
            lines.add(l);
            if (l.equals(last)) return lines;
        }
        throw new AssertionError("no line \"" + last + "\" after " + command + ": " + lines + "\n" + err());
    }

    /** Sends a command and answers every line of output up to the child's end (it was told to end). */
    List<String> askToEnd(String command) throws IOException {
        in.write((command + "\n").getBytes(StandardCharsets.UTF_8));
        in.flush();
        List<String> lines = new ArrayList<>();
        for (String l; (l = out.readLine()) != null;) lines.add(l);
        return lines;
    }

    /** Says "quit" and checks a healthy end: exit 0, no JNI warning, no line of the agent library. */
    void quit() throws IOException, InterruptedException {
        try {
            in.write("quit\n".getBytes(StandardCharsets.UTF_8));
            in.close();
        } catch (IOException gone) {
            // checked below
        }
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new AssertionError("child did not stop\n" + err());
        }
        JvmRun.check(process.exitValue() == 0, "child exit " + process.exitValue() + "\n" + err());
        for (String l : err().split("\n")) {
            JvmRun.check(!(l.contains("WARNING") && (l.contains("JNI") || l.contains("native method"))), "JNI warning: " + l);
            JvmRun.check(!l.startsWith("lumivane: "), "agent error line: " + l);
        }
    }

    @Override public void close() {
        if (process.isAlive()) process.destroyForcibly();
    }

    /** The JDK tool of the JDK under test (jcmd, jfr), with its output. */
    static JvmRun.Result tool(String name, String... args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(new File(new File(JvmRun.java()).getParentFile(), name).getPath());
        cmd.addAll(List.of(args));
        return JvmRun.exec(cmd, 120);
    }
}
