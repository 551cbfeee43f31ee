package lvtest.client;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import lvtest.JvmRun;

/** Runs the lumivane client in its own VM, with the agent's files named by system properties. */
final class Client {
    private Client() {}

    static JvmRun.Result run(String... args) { return runWith(List.of(), args); }

    /** With extra VM options for the client (e.g. -Dlumivane.lib=... to point at another file). */
    static JvmRun.Result runWith(List<String> clientJvmOptions, String... args) {
        return runThrough(List.of(), clientJvmOptions, args);
    }

    /** Started through a launcher that execs the rest of the command line (nsenter ... --). */
    static JvmRun.Result runThrough(List<String> launcher, List<String> clientJvmOptions, String... args) {
        return JvmRun.exec(command(launcher, clientJvmOptions, args), 120);
    }

    /** A client left running (to be killed by the test), its output thrown away. */
    static Process start(String... args) throws java.io.IOException {
        ProcessBuilder pb = new ProcessBuilder(command(List.of(), List.of(), args));
        pb.redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD);
        if (!JvmRun.preload().isEmpty()) {
            pb.environment().put("LD_PRELOAD", JvmRun.preload());
            pb.environment().put("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:detect_stack_use_after_return=0");
        }
        return pb.start();
    }

    static List<String> command(List<String> launcher, List<String> clientJvmOptions, String... args) {
        List<String> cmd = new ArrayList<>(launcher);
        cmd.add(JvmRun.java());
        cmd.add("-Dlumivane.lib=" + JvmRun.lib());
        cmd.add("-Dlumivane.agentJar=" + JvmRun.agentJar());
        cmd.add("-Dlumivane.loaderJar=" + Args.loaderJar());
        cmd.addAll(clientJvmOptions);
        cmd.add("-cp");
        cmd.add(Args.clientJar() + File.pathSeparator + JvmRun.agentJar());
        cmd.add("com.velmor.java.diagnostics.lumivane.client.LumivaneCommand");
        cmd.addAll(Arrays.asList(args));
        return cmd;
    }

    /** A client left running whose output the test reads, its standard error merged into it. */
    static Process startReading(String... args) throws java.io.IOException {
        ProcessBuilder pb = new ProcessBuilder(command(List.of(), List.of(), args)).redirectErrorStream(true);
        if (!JvmRun.preload().isEmpty()) {
            pb.environment().put("LD_PRELOAD", JvmRun.preload());
            pb.environment().put("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:detect_stack_use_after_return=0");
        }
        return pb.start();
    }

    /** Runs and requires exit 0. */
    static JvmRun.Result ok(String... args) {
        JvmRun.Result r = run(args);
        r.assertExit(0);
        return r;
    }

    /** Runs and requires the exit code and one stderr line "lumivane: <message>". */
    static JvmRun.Result fails(int exit, String message, String... args) {
        JvmRun.Result r = run(args);
        r.assertExit(exit);
        r.check(r.errLines().contains("lumivane: " + message), "no error line 'lumivane: " + message + "'");
        r.check(r.out.isEmpty(), "output on a failure");
        return r;
    }
}
