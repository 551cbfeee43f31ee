package lvbench.locks;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.lang.management.ManagementFactory;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;
import java.util.concurrent.locks.ReentrantLock;
import javax.management.JMX;
import javax.management.ObjectName;

/**
 * What lock sampling costs a contended workload: threads that take one
 * monitor in turn, counted over the same time without sampling and while the
 * agent samples the VM's locks (what `lumivane PID locks --seconds N` has
 * the target do), three times each in turn. Prints the throughput with
 * sampling as a ratio of the medians, and the contended entries per
 * second that the sampling saw (the workload is meant to make at least
 * 100 000 of them).
 *
 * Two workloads: a synchronized block (HotSpot spins before it blocks, so
 * few entries are contended ones that JFR sees) and a fair ReentrantLock,
 * whose every handover parks, at thresholds from 0 to 1 ms: the default
 * threshold is the lowest that keeps 0.97 of the throughput. At threshold 0
 * the cost is set against a plain JFR recording of the same events, and a
 * long window at threshold 0 with stacks measures the target's live heap.
 *
 * Arguments: threads seconds memory-seconds.
 */
public final class LockSamplingBench {
    static final Object LOCK = new Object();
    /** A fair lock hands over to the longest waiter, so nearly every entry parks: contention JFR records. */
    static final ReentrantLock FAIR = new ReentrantLock(true);
    static final int WORK = 40;
    static long shared;

    /** The fair lock's thresholds measured; the default is the lowest that keeps 0.97 of the throughput. */
    static final long[] THRESHOLDS = {0, 100_000, 250_000, 500_000, 1_000_000};

    public static void main(String[] args) throws Exception {
        int threads = args.length > 0 ? Integer.parseInt(args[0]) : 8;
        int seconds = args.length > 1 ? Integer.parseInt(args[1]) : 10;
        int memorySeconds = args.length > 2 ? Integer.parseInt(args[2]) : 60;
        LumivaneMXBean agent = JMX.newMXBeanProxy(ManagementFactory.getPlatformMBeanServer(),
                                                  new ObjectName(LumivaneMXBean.OBJECT_NAME), LumivaneMXBean.class);
        System.out.println("lock source: " + agent.getLockSource() + ", default threshold " + agent.getLockThresholdNanos()
                           + " ns, " + threads + " threads, " + seconds + " s per run");
        // The fair lock at each threshold, the synchronized block at the default one.
        for (long threshold : THRESHOLDS) measure(agent, threads, seconds, true, threshold);
        measure(agent, threads, seconds, false, agent.getLockThresholdNanos());
        // Threshold 0 against a plain JFR recording of the same events: the stream's own cost.
        double plain = ratio(threads, seconds, true, () -> plainRecording(seconds));
        double streamed = ratio(threads, seconds, true, () -> agent.sampleLocksAbove(seconds, 0));
        System.out.printf(java.util.Locale.ROOT, "fair ReentrantLock at threshold 0: %.3f with locks, %.3f with a plain JFR"
                          + " recording of the same events (difference %.3f, goal <= 0.02)%n", streamed, plain, plain - streamed);
        memory(agent, threads, memorySeconds);
    }

    static void measure(LumivaneMXBean agent, int threads, int seconds, boolean fair, long threshold) throws Exception {
        String what = (fair ? "fair ReentrantLock" : "synchronized block") + ", threshold " + threshold / 1000 + " us";
        LockReport[] report = new LockReport[1];
        double[] runs = new double[3];
        double r = ratio(threads, seconds, fair, () -> report[0] = agent.sampleLocksAbove(seconds, threshold), runs);
        long contended = 0;
        for (ContentionEntry e : report[0].contention()) {
            if (e.className().equals(fair ? "java.util.concurrent.locks.ReentrantLock$FairSync" : "java.lang.Object")) {
                contended += e.events();
            }
        }
        System.out.printf(java.util.Locale.ROOT, "%s: %.0f to %.0f entries/s without sampling, median %.0f with; %.0f contended"
                          + " entries/s seen; throughput ratio of the medians %.3f (goal >= 0.97)%n", what, runs[0], runs[2],
                          runs[1], contended / (report[0].intervalNanos() / 1e9), r);
    }

    static double ratio(int threads, int seconds, boolean fair, Runnable sampler) throws InterruptedException {
        return ratio(threads, seconds, fair, sampler, new double[3]);
    }

    /** Pairs of runs without and with the sampler, alternating; the ratio of their medians damps a busy machine. */
    static final int PAIRS = 3;

    /** Throughput with the sampler running as a ratio of the median of runs without (runs: without, with, without). */
    static double ratio(int threads, int seconds, boolean fair, Runnable sampler, double[] runs) throws InterruptedException {
        run(threads, 3, fair, null);  // warm-up: compiled code, an inflated monitor
        double[] without = new double[PAIRS];
        double[] with = new double[PAIRS];
        for (int i = 0; i < PAIRS; i++) {
            without[i] = run(threads, seconds, fair, null);
            with[i] = run(threads, seconds, fair, sampler);
        }
        java.util.Arrays.sort(without);
        java.util.Arrays.sort(with);
        runs[0] = without[0];
        runs[1] = with[PAIRS / 2];
        runs[2] = without[PAIRS - 1];
        return with[PAIRS / 2] / without[PAIRS / 2];
    }

    /** What JFR itself costs: a recording of the same three events at threshold 0 with stacks, to disk, then closed. */
    static void plainRecording(int seconds) {
        try (jdk.jfr.Recording r = new jdk.jfr.Recording()) {
            r.setToDisk(true);
            for (String e : new String[] {"jdk.JavaMonitorEnter", "jdk.JavaMonitorWait", "jdk.ThreadPark"}) {
                r.enable(e).withThreshold(java.time.Duration.ZERO).withStackTrace();
            }
            r.start();
            Thread.sleep(seconds * 1000L);
            r.stop();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * The heap a long window costs the target at threshold 0: heap used after
     * a full collection, sampled every second while locks samples, against
     * the same before it started.
     */
    static void memory(LumivaneMXBean agent, int threads, int seconds) throws Exception {
        java.lang.management.MemoryMXBean mem = ManagementFactory.getMemoryMXBean();
        AtomicBoolean stop = new AtomicBoolean();
        LongAdder entries = new LongAdder();
        Thread[] ts = workers(threads, true, stop, entries);
        Thread.sleep(2000);
        mem.gc();
        long base = mem.getHeapMemoryUsage().getUsed();
        LockReport[] report = new LockReport[1];
        Thread s = new Thread(() -> report[0] = agent.sampleLocksWith(seconds, 0, true));
        s.start();
        long peak = 0;
        for (int i = 0; i < seconds - 1; i++) {
            Thread.sleep(1000);
            mem.gc();
            peak = Math.max(peak, mem.getHeapMemoryUsage().getUsed() - base);
        }
        s.join();
        stop.set(true);
        for (Thread t : ts) t.join();
        long events = 0;
        for (ContentionEntry e : report[0].contention()) events += e.events();
        System.out.printf(java.util.Locale.ROOT, "memory: %d s window at threshold 0 with stacks, %.0f events/s: live heap"
                          + " at most %.1f MiB above the %.1f MiB before (rows %d of at most %d)%n", seconds,
                          events / (report[0].intervalNanos() / 1e9), peak / 1048576.0, base / 1048576.0,
                          report[0].contention().size(), report[0].rowCap());
    }

    /** Entries per second of the workload over the time; the sampler, if any, runs on its own thread meanwhile. */
    static double run(int threads, int seconds, boolean fair, Runnable sampler) throws InterruptedException {
        AtomicBoolean stop = new AtomicBoolean();
        LongAdder entries = new LongAdder();
        Thread[] ts = workers(threads, fair, stop, entries);
        Thread s = null;
        if (sampler != null) {
            s = new Thread(sampler);
            s.start();
        }
        long t0 = System.nanoTime();
        Thread.sleep(seconds * 1000L);
        stop.set(true);
        long t1 = System.nanoTime();
        for (Thread t : ts) t.join();
        if (s != null) s.join();
        return entries.sum() / ((t1 - t0) / 1e9);
    }

    static Thread[] workers(int threads, boolean fair, AtomicBoolean stop, LongAdder entries) {
        Thread[] ts = new Thread[threads];
        for (int i = 0; i < threads; i++) {
            ts[i] = new Thread(() -> {
                long n = 0;
                while (!stop.get()) {
                    if (fair) {
                        FAIR.lock();
                        try {
                            work();
                        } finally {
                            FAIR.unlock();
                        }
                    } else {
                        synchronized (LOCK) {
                            work();
                        }
                    }
                    n++;
                }
                entries.add(n);
            });
            ts[i].start();
        }
        return ts;
    }

    static void work() {
        for (int k = 0; k < WORK; k++) shared = shared * 31 + k;
    }
}
