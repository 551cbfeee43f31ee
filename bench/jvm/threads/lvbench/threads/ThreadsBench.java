package lvbench.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;
import java.util.function.LongSupplier;

/**
 * One thread report (with contended monitors) beside ThreadMXBean's
 * dumpAllThreads(true, true) and getThreadInfo(ids, 0), with args[0] threads
 * alive: parked owning a monitor, sleeping, and blocked on a monitor that
 * main holds. Medians of interleaved rounds after a warm-up, printed as
 * ratios to dumpAllThreads.
 */
public final class ThreadsBench {
    private ThreadsBench() {}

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

    public static void main(String[] args) throws Exception {
        int n = Integer.parseInt(args[0]);
        int warmup = 30;
        int rounds = 101;
        Object shared = new Object();
        List<Thread> threads = new ArrayList<>();
        CountDownLatch started = new CountDownLatch(n);
        synchronized (shared) {
            for (int i = 0; i < n; i++) {
                final int kind = i % 3;
                Runnable body = () -> {
                    started.countDown();
                    if (kind == 0) {
                        Object own = new Object();
                        synchronized (own) {
                            while (!stop) LockSupport.park();
                        }
                    } else if (kind == 1) {
                        while (!stop) LockSupport.parkNanos(1_000_000_000L);
                    } else {
                        synchronized (shared) {
                            sink++;
                        }
                    }
                };
                Thread t = new Thread(null, body, "bench-" + i, 256 * 1024);
                t.setDaemon(true);
                t.start();
                threads.add(t);
            }
            started.await();
            Thread.sleep(500);

            ThreadDataProvider provider = new ThreadDataProvider();
            ThreadMXBean mx = ManagementFactory.getThreadMXBean();
            long[] ids = mx.getAllThreadIds();
            LongSupplier report = () -> {
                String s = provider.getThreads(true);
                if (s == null) throw new AssertionError("no thread report");
                return s.length();
            };
            LongSupplier dump = () -> {
                ThreadInfo[] t = mx.dumpAllThreads(true, true);
                return t.length;
            };
            LongSupplier infos = () -> {
                ThreadInfo[] t = mx.getThreadInfo(ids, 0);
                return t.length;
            };
            for (int i = 0; i < warmup; i++) {
                time(report);
                time(dump);
                time(infos);
            }
            long[] tr = new long[rounds], td = new long[rounds], ti = new long[rounds];
            for (int i = 0; i < rounds; i++) {
                // Rotating the order keeps cache and GC effects off any one call.
                switch (i % 3) {
                    case 0: tr[i] = time(report); td[i] = time(dump); ti[i] = time(infos); break;
                    case 1: td[i] = time(dump); ti[i] = time(infos); tr[i] = time(report); break;
                    default: ti[i] = time(infos); tr[i] = time(report); td[i] = time(dump); break;
                }
            }
            long mr = median(tr), md = median(td), mi = median(ti);
            System.out.printf("threads alive: %d, rounds: %d after %d warm-up, cores: %d%n", mx.getThreadCount(),
                              rounds, warmup, Runtime.getRuntime().availableProcessors());
            System.out.printf("median getThreads(true)            : %8.3f ms%n", mr / 1e6);
            System.out.printf("median dumpAllThreads(true, true)  : %8.3f ms%n", md / 1e6);
            System.out.printf("median getThreadInfo(ids, 0)       : %8.3f ms%n", mi / 1e6);
            System.out.printf("ratio getThreads(true) / dumpAllThreads(true, true) : %.3f%n", (double) mr / md);
            System.out.printf("ratio getThreadInfo(ids, 0) / dumpAllThreads(true, true) : %.3f%n", (double) mi / md);
            System.out.printf("ratio getThreads(true) / getThreadInfo(ids, 0) : %.3f%n", (double) mr / mi);
            System.out.println(mr <= md ? "goal met: getThreads(true) no slower than dumpAllThreads(true, true)"
                                        : "goal missed: getThreads(true) slower than dumpAllThreads(true, true)");
        }
        stop = true;
        for (Thread t : threads) LockSupport.unpark(t);
    }
}
