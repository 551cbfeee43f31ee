package lvbench.diagnose;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The whole command against the VM's own tool on one VM of args[3] threads
 * of args[4] frames, each holding a monitor and parked:
 * {@code lumivane PID threads --stacks} beside {@code jcmd PID Thread.print -l},
 * each a separate process writing to a file, alternating, and the longest
 * pause of the target's VM during each (its -Xlog:safepoint). Prints the
 * medians and their ratios, and the first run of each apart (the attach, the
 * agent's load, the VM's first dump).
 * Arguments: the lumivane script, jcmd, the target's java, threads, frames.
 */
public final class CommandBench {
    private CommandBench() {}

    static final Pattern TOTAL = Pattern.compile("Safepoint \"([A-Za-z0-9_]+)\".* Total: (\\d+) ns");

    /** The fixture VM: the threads, then "ready", then nothing until its input closes. */
    public static final class Fixture {
        static void deep(int d, CountDownLatch c, Object lock) {
            if (d > 0) {
                deep(d - 1, c, lock);
                return;
            }
            synchronized (lock) {
                c.countDown();
                while (true) LockSupport.park();
            }
        }

        public static void main(String[] a) throws Exception {
            int n = Integer.parseInt(a[0]), depth = Integer.parseInt(a[1]);
            CountDownLatch c = new CountDownLatch(n);
            for (int i = 0; i < n; i++) {
                Object lock = new Object();
                Thread t = new Thread(null, () -> deep(depth, c, lock), "deep-" + i, 512 * 1024);
                t.setDaemon(true);
                t.start();
            }
            c.await();
            System.out.println("ready");
            System.out.flush();
            while (System.in.read() >= 0) {
                // until the bench closes the input
            }
        }
    }

    /** One run: its wall time and the longest pause of the target meanwhile. */
    record Run(long millis, long pauseMicros, String pauseOp) {}

    static final class SafepointLog {
        final RandomAccessFile file;

        SafepointLog(File f) throws IOException { file = new RandomAccessFile(f, "r"); }

        /** The longest safepoint logged since the last call. */
        Run longestSince(long millis) throws IOException {
            long longest = 0;
            String op = "-";
            for (String l; (l = file.readLine()) != null;) {
                Matcher m = TOTAL.matcher(l);
                if (m.find() && Long.parseLong(m.group(2)) / 1000 > longest) {
                    longest = Long.parseLong(m.group(2)) / 1000;
                    op = m.group(1);
                }
            }
            return new Run(millis, longest, op);
        }
    }

    static Run run(SafepointLog log, File out, String... command) throws Exception {
        log.longestSince(0);
        long t0 = System.nanoTime();
        Process p = new ProcessBuilder(command).redirectOutput(out).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        int code = p.waitFor();
        long ms = (System.nanoTime() - t0) / 1_000_000;
        if (code != 0) throw new IllegalStateException(String.join(" ", command) + " exited with " + code);
        // The pause's line is written before the answer leaves the VM; a moment more for the file's buffer.
        Thread.sleep(50);
        return log.longestSince(ms);
    }

    static long median(long[] v) {
        long[] c = v.clone();
        Arrays.sort(c);
        return c[c.length / 2];
    }

    public static void main(String[] args) throws Exception {
        String lumivane = args[0], jcmd = args[1], targetJava = args[2];
        int threads = Integer.parseInt(args[3]), frames = Integer.parseInt(args[4]);
        int rounds = args.length > 5 ? Integer.parseInt(args[5]) : 9;
        File log = File.createTempFile("command-bench-safepoints", ".log");
        File out = File.createTempFile("command-bench", ".txt");
        log.deleteOnExit();
        out.deleteOnExit();
        String jar = new File(CommandBench.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        Process target = new ProcessBuilder(targetJava, "-Xss512k", "-Xlog:safepoint:file=" + log.getPath(), "-cp", jar,
                                            Fixture.class.getName(), Integer.toString(threads), Integer.toString(frames))
            .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        try {
            BufferedReader ready = new BufferedReader(new InputStreamReader(target.getInputStream(), StandardCharsets.UTF_8));
            if (!"ready".equals(ready.readLine())) throw new IllegalStateException("the fixture VM did not start");
            String pid = Long.toString(target.pid());
            SafepointLog pauses = new SafepointLog(log);
            String[] ours = {lumivane, pid, "threads", "--stacks"};
            String[] theirs = {jcmd, pid, "Thread.print", "-l"};
            Run firstOurs = run(pauses, out, ours);
            long ourLines = Files.lines(out.toPath()).count();
            Run firstTheirs = run(pauses, out, theirs);
            long theirLines = Files.lines(out.toPath()).count();
            List<Run> a = new ArrayList<>(), b = new ArrayList<>();
            for (int i = 0; i < rounds; i++) {
                if (i % 2 == 0) {
                    a.add(run(pauses, out, ours));
                    b.add(run(pauses, out, theirs));
                } else {
                    b.add(run(pauses, out, theirs));
                    a.add(run(pauses, out, ours));
                }
            }
            long ta = median(a.stream().mapToLong(Run::millis).toArray());
            long tb = median(b.stream().mapToLong(Run::millis).toArray());
            long pa = median(a.stream().mapToLong(Run::pauseMicros).toArray());
            long pb = median(b.stream().mapToLong(Run::pauseMicros).toArray());
            System.out.printf("whole command, %d threads of %d frames, target %s, %d rounds alternating, cores %d%n", threads,
                              frames, targetJava, rounds, Runtime.getRuntime().availableProcessors());
            System.out.printf("first runs: threads --stacks %d ms (longest pause %.1f ms, %s), Thread.print -l %d ms (%.1f ms, %s)%n",
                              firstOurs.millis(), firstOurs.pauseMicros() / 1e3, firstOurs.pauseOp(), firstTheirs.millis(),
                              firstTheirs.pauseMicros() / 1e3, firstTheirs.pauseOp());
            System.out.printf("median lumivane threads --stacks, %,d lines : %6d ms, longest pause %7.1f ms (%s)%n", ourLines, ta,
                              pa / 1e3, a.get(a.size() / 2).pauseOp());
            System.out.printf("median jcmd Thread.print -l, %,d lines      : %6d ms, longest pause %7.1f ms (%s)%n", theirLines, tb,
                              pb / 1e3, b.get(b.size() / 2).pauseOp());
            System.out.printf("ratio threads --stacks / Thread.print -l: whole command %.2f (goal <= 1.0), longest pause %.2f%n",
                              (double) ta / tb, (double) pa / pb);
        } finally {
            target.getOutputStream().close();
            if (!target.waitFor(10, java.util.concurrent.TimeUnit.SECONDS)) target.destroyForcibly();
        }
    }
}
