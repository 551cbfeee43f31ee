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
 * monitor in turn, counted over the same time without sampling, while the
 * agent samples the VM's locks (what `lumivane PID locks --seconds N` has
 * the target do) and without again. Prints the throughput with sampling as a
 * ratio of the mean of the two runs without, and the contended entries per
 * second that the sampling saw (the workload is meant to make at least
 * 100 000 of them).
 *
 * Two workloads: a synchronized block (HotSpot spins before it blocks, so
 * few entries are contended ones that JFR sees) and a fair ReentrantLock,
 * whose every handover parks, also with a threshold that leaves the short
 * parks out.
 *
 * Arguments: threads seconds.
 */
public final class LockSamplingBench {
    static final Object LOCK = new Object();
    /** A fair lock hands over to the longest waiter, so nearly every entry parks: contention JFR records. */
    static final ReentrantLock FAIR = new ReentrantLock(true);
    static final int WORK = 40;
    static long shared;

    public static void main(String[] args) throws Exception {
        int threads = args.length > 0 ? Integer.parseInt(args[0]) : 8;
        int seconds = args.length > 1 ? Integer.parseInt(args[1]) : 10;
        LumivaneMXBean agent = JMX.newMXBeanProxy(ManagementFactory.getPlatformMBeanServer(),
                                                  new ObjectName(LumivaneMXBean.OBJECT_NAME), LumivaneMXBean.class);
        System.out.println("lock source: " + agent.getLockSource() + ", " + threads + " threads, " + seconds + " s per run");
        // The synchronized block and the fair lock sampled at the default threshold (0: every
        // entry), and the fair lock once more with a 1 ms threshold.
        long[] thresholds = {0, 0, 1_000_000};
        for (int c = 0; c < thresholds.length; c++) {
            boolean fair = c > 0;
            long threshold = thresholds[c];
            String what = (fair ? "fair ReentrantLock" : "synchronized block") + ", threshold " + threshold / 1_000_000 + " ms";
            run(threads, 3, fair, null);  // warm-up: compiled code, an inflated monitor
            double before = run(threads, seconds, fair, null);
            LockReport[] report = new LockReport[1];
            double with = run(threads, seconds, fair, () -> report[0] = agent.sampleLocksAbove(seconds, threshold));
            double after = run(threads, seconds, fair, null);
            long contended = 0;
            for (ContentionEntry e : report[0].contention()) {
                if (e.className().equals(fair ? "java.util.concurrent.locks.ReentrantLock$FairSync" : "java.lang.Object")) {
                    contended += e.events();
                }
            }
            double baseline = (before + after) / 2;
            System.out.printf(java.util.Locale.ROOT, "%s without sampling: %.0f and %.0f entries/s%n", what, before, after);
            System.out.printf(java.util.Locale.ROOT, "%s with locks --seconds %d: %.0f entries/s, %.0f contended entries/s seen%n",
                              what, seconds, with, contended / (report[0].intervalNanos() / 1e9));
            System.out.printf(java.util.Locale.ROOT, "%s throughput ratio with/without sampling: %.3f (goal >= 0.95)%n",
                              what, with / baseline);
        }
    }

    /** Entries per second of the workload over the time; the sampler, if any, runs on its own thread meanwhile. */
    static double run(int threads, int seconds, boolean fair, Runnable sampler) throws InterruptedException {
        AtomicBoolean stop = new AtomicBoolean();
        LongAdder entries = new LongAdder();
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

    static void work() {
        for (int k = 0; k < WORK; k++) shared = shared * 31 + k;
    }
}
