package lvbench.diagnose;

import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.engines.Profiles;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadMXBeanSource;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadStacks;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.LongAdder;
import java.util.concurrent.locks.LockSupport;
import java.util.function.LongSupplier;
import javax.management.ObjectName;

/**
 * What the incident commands cost, as ratios to a baseline of the same run:
 * (1) every thread's stack with args[0] threads of args[1] frames, through
 * the ThreadMXBean (ThreadStacks.stacks, what the page's stack view asks;
 * one dump with the rows and stacks of it, what threads --stacks asks) and through JVMTI
 * GetAllStackTraces with each frame named (the benchmark agent), against the
 * VM's own Thread.print (what jcmd Thread.print runs, without the attach;
 * neither asks for the ownable synchronizers, which threads --stacks leaves
 * out by default);
 * (2) the aggregation of 1 000 000 samples over 50 000 distinct stacks of 64
 * frames; (3) a busy workload's throughput while a cpu and an alloc profile
 * record, against the same workload without.
 */
public final class DiagnoseBench {
    private DiagnoseBench() {}

    static volatile boolean stop;
    static volatile long sink;

    static long median(long[] v) {
        long[] c = v.clone();
        Arrays.sort(c);
        return c[c.length / 2];
    }

    static long time(LongSupplier call) {
        long t0 = System.nanoTime();
        sink += call.getAsLong();
        return System.nanoTime() - t0;
    }

    static void deep(int depth, CountDownLatch started) {
        if (depth > 0) {
            deep(depth - 1, started);
            return;
        }
        started.countDown();
        while (!stop) LockSupport.park();
    }

    public static void main(String[] args) throws Exception {
        int n = Integer.parseInt(args[0]);
        int depth = Integer.parseInt(args[1]);
        stacks(n, depth);
        aggregation();
        throughput();
    }

    static void stacks(int n, int depth) throws Exception {
        CountDownLatch started = new CountDownLatch(n);
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < n; i++) {
            Thread t = new Thread(null, () -> deep(depth, started), "deep-" + i, 512 * 1024);
            t.setDaemon(true);
            t.start();
            threads.add(t);
        }
        started.await();
        ObjectName dcmd = new ObjectName("com.sun.management:type=DiagnosticCommand");
        var server = ManagementFactory.getPlatformMBeanServer();
        LongSupplier print = () -> {
            try {
                return ((String) server.invoke(dcmd, "threadPrint", new Object[] {new String[0]},
                                               new String[] {String[].class.getName()})).length();
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        };
        LongSupplier mx = () -> ThreadStacks.stacks(0).size();
        // What threads --stacks asks for: one dump, the rows and the stacks of it.
        LongSupplier dump = () -> {
            java.lang.management.ThreadInfo[] infos = ThreadStacks.dumpAll(false);
            return ThreadStacks.dump(ThreadMXBeanSource.threads(true, infos), infos, 0, false, name -> false).stacks().size();
        };
        LongSupplier jvmti = () -> StackWalk.walk(1024);
        var bean = ManagementFactory.getThreadMXBean();
        LongSupplier raw = () -> bean.dumpAllThreads(true, false).length;
        int warmup = 3, rounds = 9;
        for (int i = 0; i < warmup; i++) {
            time(print);
            time(mx);
            time(jvmti);
        }
        long[] tp = new long[rounds], tm = new long[rounds], tj = new long[rounds];
        for (int i = 0; i < rounds; i++) {
            switch (i % 3) {
                case 0: tp[i] = time(print); tm[i] = time(mx); tj[i] = time(jvmti); break;
                case 1: tm[i] = time(mx); tj[i] = time(jvmti); tp[i] = time(print); break;
                default: tj[i] = time(jvmti); tp[i] = time(print); tm[i] = time(mx); break;
            }
        }
        long p = median(tp), m = median(tm), j = median(tj);
        long[] tr = new long[rounds];
        for (int i = 0; i < rounds; i++) tr[i] = time(raw);
        long r = median(tr);
        long[] td = new long[rounds];
        for (int i = 0; i < rounds; i++) td[i] = time(dump);
        long dd = median(td);
        System.out.printf("stacks: %d threads of %d frames, %d rounds after %d warm-up, cores %d%n", n, depth, rounds,
                          warmup, Runtime.getRuntime().availableProcessors());
        System.out.printf("median Thread.print (DiagnosticCommand)         : %9.1f ms%n", p / 1e6);
        System.out.printf("median ThreadStacks.stacks (dumpAllThreads)     : %9.1f ms%n", m / 1e6);
        System.out.printf("median JVMTI GetAllStackTraces, frames named    : %9.1f ms%n", j / 1e6);
        System.out.printf("median dumpAllThreads(true, false) alone        : %9.1f ms%n", r / 1e6);
        System.out.printf("median getThreadDump's work (one dump, rows, stacks): %9.1f ms%n", dd / 1e6);
        System.out.printf("ratio ThreadStacks / Thread.print   : %.3f%n", (double) m / p);
        System.out.printf("ratio getThreadDump's work / Thread.print : %.3f%n", (double) dd / p);
        System.out.printf("ratio dumpAllThreads alone / Thread.print : %.3f%n", (double) r / p);
        System.out.printf("ratio JVMTI walk / Thread.print     : %.3f%n", (double) j / p);
        stop = true;
        for (Thread t : threads) LockSupport.unpark(t);
        for (Thread t : threads) t.join();
    }

    static void aggregation() {
        int distinct = Profiles.MAX_STACKS, frames = 64, samples = 1_000_000;
        int[][] stacks = new int[distinct][];
        java.util.Random rnd = new java.util.Random(1);
        int[] order = new int[samples];
        for (int i = 0; i < samples; i++) order[i] = rnd.nextInt(distinct);
        String[] names = new String[4096];
        for (int k = 0; k < names.length; k++) names[k] = "pkg.Class" + (k % 997) + ".method" + k;
        long best = Long.MAX_VALUE;
        for (int round = 0; round < 5; round++) {
            Profiles.Aggregate a = new Profiles.Aggregate();
            for (int s = 0; s < distinct; s++) {
                int[] ids = new int[frames];
                for (int k = 0; k < frames; k++) ids[k] = (k * 31 + s) % names.length;
                stacks[s] = ids;
            }
            long t0 = System.nanoTime();
            // Per sample as the recording's reader gives it: one object per distinct stack; a stack met
            // for the first time has its frames interned by name.
            for (int i = 0; i < samples; i++) {
                int[] st = stacks[order[i]];
                int[] ids = a.known(st);
                if (ids == null) {
                    ids = new int[st.length];
                    for (int k = 0; k < st.length; k++) ids[k] = a.frame(names[st[k]]);
                    a.remember(st, ids);
                }
                a.add(ids, 1);
            }
            Profile p = a.profile("cpu", 1, 20);
            sink += p.stacks().size();
            best = Math.min(best, System.nanoTime() - t0);
        }
        System.out.printf("aggregation of %,d samples over %,d stacks of %d frames: %.3f s (best of 5; goal <= 1 s)%n",
                          samples, distinct, frames, best / 1e9);
    }

    /** Work per thread: arithmetic and short-lived allocations, counted. */
    static void work(LongAdder done) {
        long x = 1;
        while (!stop) {
            for (int i = 0; i < 1000; i++) x = x * 6364136223846793005L + 1442695040888963407L;
            sink += new long[8].length + x;
            done.increment();
        }
    }

    static void throughput() throws Exception {
        stop = false;
        int workers = Math.max(2, Runtime.getRuntime().availableProcessors() / 4);
        LongAdder done = new LongAdder();
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < workers; i++) {
            Thread t = new Thread(() -> work(done), "worker-" + i);
            t.setDaemon(true);
            t.start();
            threads.add(t);
        }
        Thread.sleep(3000);
        int seconds = 5, rounds = 4;
        long[] off = new long[rounds * 2], cpu = new long[rounds], alloc = new long[rounds];
        for (int r = 0; r < rounds; r++) {
            off[2 * r] = window(done, seconds, null);
            cpu[r] = window(done, seconds, "cpu");
            off[2 * r + 1] = window(done, seconds, null);
            alloc[r] = window(done, seconds, "alloc");
        }
        stop = true;
        double base = median(off);
        System.out.printf("throughput: %d workers, %d s windows, %d rounds interleaved%n", workers, seconds, rounds);
        System.out.printf("ratio with cpu profile / without   : %.3f (goal >= 0.97)%n", median(cpu) / base);
        System.out.printf("ratio with alloc profile / without : %.3f (goal >= 0.95)%n", median(alloc) / base);
    }

    /** The work done in the seconds, while a profile of that event records (null: none). */
    static long window(LongAdder done, int seconds, String event) throws Exception {
        Thread profile = null;
        if (event != null) {
            profile = new Thread(() -> sink += Profiles.profile(event, seconds + 1, 20, "").samples(), "profile");
            profile.start();
            Thread.sleep(300);  // the recording has started
        }
        long before = done.sum();
        Thread.sleep(seconds * 1000L);
        long work = done.sum() - before;
        if (profile != null) profile.join();
        return work;
    }
}
