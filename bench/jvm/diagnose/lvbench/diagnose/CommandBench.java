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
 * of args[4] frames, each holding a monitor and parked, over a heap of
 * args[5] million small objects: {@code lumivane PID threads --stacks}
 * beside {@code jcmd PID Thread.print}, and {@code threads --stacks
 * --synchronizers} beside {@code Thread.print -l} (both walk the whole heap
 * inside the pause for the ownable synchronizers), each a separate process
 * writing to a file, the four in turn with their order rotated each round,
 * and the longest pause of the target's VM during each (its -Xlog:safepoint).
 * Prints the medians and their ratios, and the first run of each apart (the
 * attach, the agent's load, the VM's first dump).
 * Arguments: the lumivane script, jcmd, the target's java, threads, frames,
 * million heap objects, [rounds].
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

        /** The heap the synchronizer walk goes through: kept reachable, so that no collection empties it. */
        static Object[] kept;

        public static void main(String[] a) throws Exception {
            int n = Integer.parseInt(a[0]), depth = Integer.parseInt(a[1]);
            kept = new Object[Integer.parseInt(a[2]) * 1_000_000];
            for (int i = 0; i < kept.length; i++) kept[i] = new Object();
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

    /** One command of the comparison, its runs and the lines of its last output. */
    static final class Measured {
        final String label;
        final String[] command;
        final List<Run> runs = new ArrayList<>();
        Run first;
        long lines;

        Measured(String label, String... command) {
            this.label = label;
            this.command = command;
        }

        long millis() { return median(runs.stream().mapToLong(Run::millis).toArray()); }

        long pause() { return median(runs.stream().mapToLong(Run::pauseMicros).toArray()); }

        String pauseOp() { return runs.get(runs.size() / 2).pauseOp(); }
    }

    public static void main(String[] args) throws Exception {
        String lumivane = args[0], jcmd = args[1], targetJava = args[2];
        int threads = Integer.parseInt(args[3]), frames = Integer.parseInt(args[4]), heapMillions = Integer.parseInt(args[5]);
        int rounds = args.length > 6 ? Integer.parseInt(args[6]) : 9;
        File log = File.createTempFile("command-bench-safepoints", ".log");
        File out = File.createTempFile("command-bench", ".txt");
        log.deleteOnExit();
        out.deleteOnExit();
        String jar = new File(CommandBench.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        // Room for the objects (16 bytes each and a reference) with the collector's margin.
        String heap = "-Xmx" + Math.max(512, heapMillions * 48) + "m";
        Process target = new ProcessBuilder(targetJava, "-Xss512k", heap, "-Xlog:safepoint:file=" + log.getPath(), "-cp", jar,
                                            Fixture.class.getName(), Integer.toString(threads), Integer.toString(frames),
                                            Integer.toString(heapMillions))
            .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        try {
            BufferedReader ready = new BufferedReader(new InputStreamReader(target.getInputStream(), StandardCharsets.UTF_8));
            if (!"ready".equals(ready.readLine())) throw new IllegalStateException("the fixture VM did not start");
            String pid = Long.toString(target.pid());
            SafepointLog pauses = new SafepointLog(log);
            Measured ours = new Measured("lumivane threads --stacks", lumivane, pid, "threads", "--stacks");
            Measured theirs = new Measured("jcmd Thread.print", jcmd, pid, "Thread.print");
            Measured oursAll = new Measured("lumivane threads --stacks --synchronizers", lumivane, pid, "threads", "--stacks",
                                            "--synchronizers");
            Measured theirsAll = new Measured("jcmd Thread.print -l", jcmd, pid, "Thread.print", "-l");
            List<Measured> all = List.of(ours, theirs, oursAll, theirsAll);
            for (Measured m : all) {
                m.first = run(pauses, out, m.command);
                try (var lines = Files.lines(out.toPath())) {
                    m.lines = lines.count();
                }
            }
            for (int i = 0; i < rounds; i++) {
                for (int k = 0; k < all.size(); k++) {
                    Measured m = all.get((i + k) % all.size());
                    m.runs.add(run(pauses, out, m.command));
                }
            }
            System.out.printf("whole command, %d threads of %d frames, %d M heap objects (%s), target %s, %d rounds rotated,"
                              + " cores %d%n", threads, frames, heapMillions, heap, targetJava, rounds,
                              Runtime.getRuntime().availableProcessors());
            for (Measured m : all) {
                System.out.printf("first run  %-42s: %6d ms, longest pause %7.1f ms (%s)%n", m.label, m.first.millis(),
                                  m.first.pauseMicros() / 1e3, m.first.pauseOp());
            }
            for (Measured m : all) {
                System.out.printf("median     %-42s: %6d ms, longest pause %7.1f ms (%s), %,d lines%n", m.label, m.millis(),
                                  m.pause() / 1e3, m.pauseOp(), m.lines);
            }
            System.out.printf("ratio threads --stacks / Thread.print: whole command %.2f (goal <= 1.0), longest pause %.2f%n",
                              (double) ours.millis() / theirs.millis(), (double) ours.pause() / theirs.pause());
            System.out.printf("ratio threads --stacks --synchronizers / Thread.print -l: whole command %.2f (goal <= 1.0),"
                              + " longest pause %.2f%n", (double) oursAll.millis() / theirsAll.millis(),
                              (double) oursAll.pause() / theirsAll.pause());
            System.out.printf("ratio --synchronizers / without (the heap walk): whole command %.2f, longest pause %.2f%n",
                              (double) oursAll.millis() / ours.millis(), (double) oursAll.pause() / ours.pause());
        } finally {
            target.getOutputStream().close();
            if (!target.waitFor(10, java.util.concurrent.TimeUnit.SECONDS)) target.destroyForcibly();
        }
    }
}
