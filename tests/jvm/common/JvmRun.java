package lvtest;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * Starts a child JVM the way a user would run one with the agent, and
 * collects its exit code, standard output and standard error. Every child runs
 * with -Xcheck:jni; {@link Result#assertNoJniWarnings()} fails on any JNI
 * checker warning.
 */
public final class JvmRun {
    private JvmRun() {}

    public static String java() { return System.getProperty("lv.java", "java"); }
    public static String lib() { return System.getProperty("lv.lib"); }
    public static String agentJar() { return System.getProperty("lv.agentJar"); }
    public static String fixtureJar() { return System.getProperty("lv.fixtureJar"); }
    public static String preload() { return System.getProperty("lv.preload", ""); }
    public static boolean sanitized() { return !System.getProperty("lv.sanitize", "").isEmpty(); }

    /** Removes a test's scratch folder and everything in it. */
    public static void deleteTree(Path dir) throws IOException {
        try (Stream<Path> s = Files.walk(dir)) {
            for (Path p : s.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
        }
    }

    /** Class path holding the fixtures and the agent's Java half. */
    public static String classPath() { return fixtureJar() + File.pathSeparator + agentJar(); }

    /** -agentpath option for the agent library with the given options (null: none). */
    public static String agentPath(String options) {
        return "-agentpath:" + lib() + (options == null ? "" : "=" + options);
    }

    public static final class Result {
        public final int exit;
        public final String out;
        public final String err;
        public final List<String> command;

        public Result(int exit, String out, String err, List<String> command) {
            this.exit = exit; this.out = out; this.err = err; this.command = command;
        }

        public List<String> errLines() { return lines(err); }
        public List<String> outLines() { return lines(out); }

        /** Standard error lines written by the agent (prefix "lumivane: "). */
        public List<String> agentLines() {
            List<String> r = new ArrayList<>();
            for (String l : errLines()) if (l.startsWith("lumivane: ")) r.add(l);
            return r;
        }

        public Result assertExit(int expected) {
            check(exit == expected, "exit code " + exit + ", expected " + expected);
            return this;
        }

        /** HotSpot's -Xcheck:jni writes its warnings to standard output, so both streams are searched. */
        public Result assertNoJniWarnings() {
            List<String> all = new ArrayList<>(errLines());
            all.addAll(outLines());
            for (String l : all) {
                check(!(l.contains("WARNING") && (l.contains("JNI") || l.contains("native method"))),
                      "JNI warning: " + l);
                check(!l.startsWith("FATAL ERROR in native method"), "JNI fatal: " + l);
            }
            return this;
        }

        public String describe() {
            return "command: " + String.join(" ", command) + "\nexit: " + exit
                   + "\n--- stdout ---\n" + out + "--- stderr ---\n" + err;
        }

        /** Fails with the whole run described. */
        public void check(boolean cond, String what) {
            if (!cond) throw new AssertionError(what + "\n" + describe());
        }
    }

    static List<String> lines(String s) {
        List<String> r = new ArrayList<>(Arrays.asList(s.split("\n", -1)));
        if (!r.isEmpty() && r.get(r.size() - 1).isEmpty()) r.remove(r.size() - 1);
        return r;
    }

    /**
     * What every child process of a test needs when the library is built with
     * the sanitizers, the one place for it: the runtime preloaded before
     * HotSpot (which handles SIGSEGV itself), ASan's and UBSan's options, and
     * bin/lumivane told to start without its class-data archive (JDK 25's dump
     * breaks under the sanitizer runtime). Empty in a plain build.
     */
    public static Map<String, String> sanitizerEnvironment() {
        Map<String, String> e = new LinkedHashMap<>();
        if (preload().isEmpty()) return e;
        e.put("LD_PRELOAD", preload());
        e.put("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:detect_stack_use_after_return=0");
        e.put("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1");
        e.put("LUMIVANE_CLIENT_ARCHIVE", "none");
        return e;
    }

    /** The same as the words of a shell line: "env K='V' ... " (empty in a plain build), for a VM a script starts. */
    public static String sanitizerEnvironmentWords() {
        Map<String, String> e = sanitizerEnvironment();
        if (e.isEmpty()) return "";
        StringBuilder b = new StringBuilder("env ");
        for (Map.Entry<String, String> v : e.entrySet()) {
            b.append(v.getKey()).append("='").append(v.getValue().replace("'", "'\\''")).append("' ");
        }
        return b.toString();
    }

    /**
     * The one launcher of the tests' child processes: a ProcessBuilder for the
     * command with the sanitizer environment. Every JVM a test starts (a
     * fixture, the sample, the client, jcmd) goes through here.
     */
    public static ProcessBuilder processBuilder(List<String> cmd) {
        ProcessBuilder pb = new ProcessBuilder(cmd);
        pb.environment().putAll(sanitizerEnvironment());
        return pb;
    }

    /** java -Xcheck:jni, the JVM options, -cp classPath, the main class and its arguments. */
    public static List<String> javaCommand(List<String> jvmOptions, String classPath, String mainClass, List<String> args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(java());
        cmd.add("-Xcheck:jni");
        cmd.addAll(jvmOptions);
        cmd.add("-cp");
        cmd.add(classPath);
        cmd.add(mainClass);
        cmd.addAll(args);
        return cmd;
    }

    /** Runs java with -Xcheck:jni, the given JVM options, the fixture class path, main class and args. */
    public static Result run(List<String> jvmOptions, String mainClass, String... args) {
        return exec(javaCommand(jvmOptions, classPath(), mainClass, Arrays.asList(args)), 240);
    }

    /** Runs any command through {@link #processBuilder} and collects its output; fails after the time limit. */
    public static Result exec(List<String> cmd, int timeoutSeconds) {
        try {
            Process p = processBuilder(cmd).start();
            StreamCollector out = new StreamCollector(p.getInputStream());
            StreamCollector err = new StreamCollector(p.getErrorStream());
            out.start();
            err.start();
            if (!p.waitFor(timeoutSeconds, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                p.waitFor();
                out.join();
                err.join();
                throw new AssertionError("timed out after " + timeoutSeconds + " s: " + String.join(" ", cmd)
                                         + "\n--- stdout ---\n" + out.text() + "--- stderr ---\n" + err.text());
            }
            out.join();
            err.join();
            return new Result(p.exitValue(), out.text(), err.text(), cmd);
        } catch (IOException | InterruptedException ex) {
            throw new AssertionError("cannot run " + cmd + ": " + ex, ex);
        }
    }

    /** Starts a child JVM on the fixture class path and returns the live process (for attach tests). */
    public static Process start(List<String> jvmOptions, String mainClass, String... args) throws IOException {
        return processBuilder(javaCommand(jvmOptions, classPath(), mainClass, Arrays.asList(args))).start();
    }

    /** One named case of a driver. */
    @FunctionalInterface
    public interface Case {
        void run() throws Exception;
    }

    /**
     * A driver's cases, named in lower_snake_case as the tests are, run one
     * after the other and reported one by one ("ok   NAME", or "FAIL NAME"
     * with the failure), so that a failing case hides none of the others. The
     * driver exits 1 when any failed. Given names, only those cases run (the
     * build may register each case as a test of its own).
     */
    public static final class Cases {
        private final Map<String, Case> cases = new LinkedHashMap<>();

        public Cases add(String name, Case c) {
            if (!name.matches("[a-z][a-z0-9_]*")) throw new IllegalArgumentException("case names are lower_snake_case: " + name);
            if (cases.putIfAbsent(name, c) != null) throw new IllegalArgumentException("two cases named " + name);
            return this;
        }

        /** Runs every case, or those named; returns when all passed, else ends the driver with exit code 1. */
        public void run(String... only) {
            List<String> names = only.length == 0 ? new ArrayList<>(cases.keySet()) : Arrays.asList(only);
            List<String> failed = new ArrayList<>();
            for (String name : names) {
                Case c = cases.get(name);
                if (c == null) {
                    System.out.println("FAIL " + name + ": no such case (the cases: " + cases.keySet() + ")");
                    failed.add(name);
                    continue;
                }
                try {
                    c.run();
                    System.out.println("ok   " + name);
                } catch (Throwable t) {
                    System.out.println("FAIL " + name + ": " + t);
                    t.printStackTrace(System.out);
                    failed.add(name);
                }
                System.out.flush();
            }
            System.out.println((names.size() - failed.size()) + " of " + names.size() + " cases passed"
                               + (failed.isEmpty() ? "" : "; failed: " + String.join(", ", failed)));
            System.out.flush();
            if (!failed.isEmpty()) System.exit(1);
        }
    }

    public static void check(boolean cond, String what) {
        if (!cond) throw new AssertionError(what);
    }

    /** Collects a stream fully on its own thread. */
    public static final class StreamCollector extends Thread {
        private final InputStream in;
        private final ByteArrayOutputStream buf = new ByteArrayOutputStream();

        public StreamCollector(InputStream in) { this.in = in; setDaemon(true); }

        @Override public void run() {
            byte[] b = new byte[8192];
            try {
                int n;
                while ((n = in.read(b)) > 0) {
                    synchronized (buf) { buf.write(b, 0, n); }
                }
            } catch (IOException ignored) {
                // the child closed its end
            }
        }

        public String text() {
            synchronized (buf) { return buf.toString(StandardCharsets.UTF_8); }
        }
    }
}
