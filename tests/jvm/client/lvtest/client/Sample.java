package lvtest.client;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * The sample workload as a live child VM with -Xcheck:jni: started with the
 * agent on its command line or without anything of the agent, stopped through
 * its standard input.
 */
final class Sample implements AutoCloseable {
    static final String MAIN = "com.velmor.java.diagnostics.lumivane.sample.SampleWorkload";
    static final String PACKAGE = "com.velmor.java.diagnostics.lumivane.sample.";
    /** What the sample is known to hold (SampleWorkload.ORDERS and CUSTOMERS). */
    static final long ORDERS = 20000;
    static final long CUSTOMERS = 2000;

    final Process process;
    final long pid;
    private final JvmRun.StreamCollector err;
    /** The sample's standard output after its ready line, read as it comes: a VM that cannot write it would stall. */
    private final JvmRun.StreamCollector out;

    private Sample(Process process, long pid, JvmRun.StreamCollector err, JvmRun.StreamCollector out) {
        this.process = process;
        this.pid = pid;
        this.err = err;
        this.out = out;
    }

    /** With -agentpath and the agent jar on the class path. */
    static Sample withAgent(String agentOptions, String... extraJvmOptions) throws IOException {
        List<String> opts = new ArrayList<>(List.of(extraJvmOptions));
        opts.add(JvmRun.agentPath(agentOptions));
        return start(opts, Args.sampleJar() + File.pathSeparator + JvmRun.agentJar());
    }

    /**
     * A plain VM: neither the library nor the agent's jar. A channel folder
     * of its pid can only be a killed VM's (pids come round again quickly:
     * pid_max may be 32768); it is removed, so that the test sees what its
     * own VM makes.
     */
    static Sample plain(String... extraJvmOptions) throws IOException {
        Sample s = start(List.of(extraJvmOptions), Args.sampleJar());
        Path stale = Path.of("/tmp/.lumivane_pid" + s.pid);
        if (Files.exists(stale, LinkOption.NOFOLLOW_LINKS)) JvmRun.deleteTree(stale);
        return s;
    }

    private static Sample start(List<String> jvmOptions, String classPath) throws IOException {
        List<String> cmd = JvmRun.javaCommand(jvmOptions, classPath, MAIN, List.of("--max-seconds", "120"));
        Process p = JvmRun.processBuilder(cmd).start();
        JvmRun.StreamCollector err = new JvmRun.StreamCollector(p.getErrorStream());
        err.start();
        String line = firstLine(p.getInputStream());
        if (line == null || !line.startsWith("sample ready pid=")) {
            p.destroyForcibly();
            throw new AssertionError("sample did not start: " + line + "\n" + String.join(" ", cmd) + "\n" + err.text());
        }
        long pid = Long.parseLong(line.substring("sample ready pid=".length()).trim());
        JvmRun.check(pid == p.pid(), "sample reports pid " + pid + ", process is " + p.pid());
        JvmRun.StreamCollector out = new JvmRun.StreamCollector(p.getInputStream());
        out.start();
        return new Sample(p, pid, err, out);
    }

    /** The first line, read byte by byte so that nothing after it is taken from the stream (null at its end). */
    private static String firstLine(InputStream in) throws IOException {
        ByteArrayOutputStream line = new ByteArrayOutputStream();
        for (int b; (b = in.read()) != '\n'; ) {
            if (b < 0) return line.size() == 0 ? null : line.toString(StandardCharsets.UTF_8);
            line.write(b);
        }
        return line.toString(StandardCharsets.UTF_8);
    }

    String err() { return err.text(); }

    /** Standard output so far, after the ready line. */
    String out() { return out.text(); }

    /**
     * Standard error lines other than the JDK's own warnings about an agent
     * loaded into a running VM (JDK 21 and later print them; the client says
     * how to silence them).
     */
    List<String> errLinesBesidesJdkWarnings() {
        List<String> r = new ArrayList<>();
        for (String l : err().split("\n")) {
            if (l.isEmpty() || l.startsWith("WARNING: A JVM TI agent has been loaded dynamically")
                || l.startsWith("WARNING: A Java agent has been loaded dynamically")
                || l.startsWith("WARNING: If a serviceability tool is in use, please run with -XX:+EnableDynamicAgentLoading")
                || l.startsWith("WARNING: If a serviceability tool is not in use, please run with -Djdk.instrument.traceUsage")
                || l.startsWith("WARNING: Dynamic loading of agents will be disallowed by default in a future release")) continue;
            r.add(l);
        }
        return r;
    }

    /** Standard error lines with the given prefix. */
    List<String> errLinesStartingWith(String prefix) {
        List<String> r = new ArrayList<>();
        for (String l : err().split("\n")) if (l.startsWith(prefix)) r.add(l);
        return r;
    }

    boolean alive() { return process.isAlive(); }

    /** Says "quit"; answers the exit code. Checks a healthy end: status 0, its goodbye line, no JNI warning. */
    int stopAndCheck() throws IOException, InterruptedException {
        try (OutputStream os = process.getOutputStream()) {
            os.write("quit\n".getBytes(StandardCharsets.UTF_8));
        }
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new AssertionError("sample did not stop\n" + err());
        }
        out.join(10_000);
        int code = process.exitValue();
        JvmRun.check(code == 0, "sample exit " + code + "\n" + err());
        JvmRun.check(out().contains("sample stopped, " + ORDERS + " orders"), "no goodbye line: " + out());
        for (String l : err().split("\n")) {
            JvmRun.check(!(l.contains("WARNING") && (l.contains("JNI") || l.contains("native method"))), "JNI warning: " + l);
            JvmRun.check(!l.startsWith("FATAL ERROR in native method"), "JNI fatal: " + l);
        }
        return code;
    }

    @Override public void close() {
        if (process.isAlive()) process.destroyForcibly();
    }
}
