package lvbench.live;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * What sampling every second costs the target: its CPU time (user + system,
 * from /proc/PID/stat) over a window without any client, then over the first
 * window while {@code lumivane PID serve --interval 1} samples it and over a
 * window three windows later, all scaled to one minute. Prints each, the
 * difference as a share of one core (goal below 1 %) and the ratio.
 *
 * Arguments: java, agent library, agent jar, client jar, loader jar, this jar, window seconds, and any
 * further options of the target's VM (-XX:NativeMemoryTracking=summary: each sample reads its summary).
 */
public final class ServeCostBench {
    private ServeCostBench() {}

    public static void main(String[] args) throws Exception {
        String java = args[0], lib = args[1], agentJar = args[2], clientJar = args[3], loaderJar = args[4], benchJar = args[5];
        int window = args.length > 6 ? Integer.parseInt(args[6]) : 30;
        long ticks = Long.parseLong(run("getconf", "CLK_TCK").trim());
        List<String> targetCommand = new ArrayList<>(List.of(java, "-agentpath:" + lib));
        if (args.length > 7) targetCommand.addAll(List.of(args).subList(7, args.length));
        // -Dlv.bench.threads=N: the target's idle threads (50 by default; 20000 shows what listing them costs).
        int threads = Integer.getInteger("lv.bench.threads", 50);
        targetCommand.addAll(List.of("-cp", benchJar + ":" + agentJar, "lvbench.live.IdleTarget", Integer.toString(threads)));
        Process target = new ProcessBuilder(targetCommand).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        Process serve = null;
        try {
            BufferedReader out = new BufferedReader(new InputStreamReader(target.getInputStream(), StandardCharsets.UTF_8));
            if (!"idle ready".equals(out.readLine())) throw new IllegalStateException("the target did not start");
            long pid = target.pid();
            Thread.sleep(5000);
            double without = cpuSeconds(pid, ticks, window);
            serve = new ProcessBuilder(java, "-Dlumivane.lib=" + lib, "-Dlumivane.agentJar=" + agentJar, "-Dlumivane.loaderJar=" + loaderJar,
                                       "-cp", clientJar + ":" + agentJar, "com.velmor.java.diagnostics.lumivane.client.LumivaneCommand",
                                       Long.toString(pid), "serve", "--port", Integer.toString(freePort()),
                                       "--interval", "1")
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD).start();
            // The first minutes run the target's remote-management code cold (interpreted until the JIT
            // has seen it often enough at one call a second): the first window and a later one.
            double first = cpuSeconds(pid, ticks, window);
            Thread.sleep(3L * window * 1000L);
            double later = cpuSeconds(pid, ticks, window);
            if (!serve.isAlive()) throw new IllegalStateException("serve ended early");
            double perMinWithout = without * 60 / window;
            double perMinFirst = first * 60 / window;
            double perMinLater = later * 60 / window;
            System.out.printf("target of " + threads + " idle threads, CPU per minute%s: %.3f s without serve; with serve sampling every 1 s %.3f s in its first"
                              + " %d s (cost %.2f %% of one core, ratio %.1f), %.3f s from %d s on (cost %.2f %% of one core,"
                              + " ratio %.1f); goal < 1 %%%n",
                              args.length > 7 ? " (" + String.join(" ", List.of(args).subList(7, args.length)) + ")" : "",
                              perMinWithout, perMinFirst, window, (perMinFirst - perMinWithout) / 60 * 100,
                              perMinFirst / Math.max(perMinWithout, 1e-9), perMinLater, 4 * window,
                              (perMinLater - perMinWithout) / 60 * 100, perMinLater / Math.max(perMinWithout, 1e-9));
        } finally {
            if (serve != null) serve.destroy();
            target.getOutputStream().close();
            target.waitFor();
        }
    }

    static double cpuSeconds(long pid, long ticks, int seconds) throws IOException, InterruptedException {
        long before = cpuTicks(pid);
        Thread.sleep(seconds * 1000L);
        return (cpuTicks(pid) - before) / (double) ticks;
    }

    /** utime + stime of the process, fields 14 and 15 of its stat line (after the name in parentheses). */
    static long cpuTicks(long pid) throws IOException {
        String stat = Files.readString(Path.of("/proc", Long.toString(pid), "stat"));
        String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
        return Long.parseLong(f[11]) + Long.parseLong(f[12]);
    }

    static int freePort() throws IOException {
        try (java.net.ServerSocket s = new java.net.ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            return s.getLocalPort();
        }
    }

    static String run(String... cmd) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(List.of(cmd)).start();
        String s = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        p.waitFor();
        return s;
    }
}
