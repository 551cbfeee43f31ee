package lvtest.client;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.ReentrantLock;

/**
 * A stuck and busy VM: a thread spinning in {@link #spinHere}, two threads
 * deadlocked on two monitors, two on two ReentrantLocks, and a thread
 * allocating {@link Allocated} objects, and two threads both named "twin",
 * sleeping in different methods with different monitors held and different
 * priorities. Each deadlock forms before "ready".
 */
public final class IncidentApp {
    static final class MonitorA {}
    static final class MonitorB {}
    static final class TwinLockA {}
    static final class TwinLockB {}
    /** What the allocating thread makes: 64 bytes of payload each. */
    static final class Allocated {
        final long a, b, c, d, e, f, g, h;
        Allocated(long x) { a = x; b = x + 1; c = x + 2; d = x + 3; e = x + 4; f = x + 5; g = x + 6; h = x + 7; }
    }

    static final MonitorA MONITOR_A = new MonitorA();
    static final MonitorB MONITOR_B = new MonitorB();
    static final ReentrantLock LOCK_A = new ReentrantLock();
    static final ReentrantLock LOCK_B = new ReentrantLock();
    static volatile long sink;
    static volatile Object kept;

    public static void main(String[] args) throws Exception {
        CountDownLatch holding = new CountDownLatch(4);
        start("spinner", IncidentApp::spinHere);
        start("monitor-deadlock-1", () -> { synchronized (MONITOR_A) { holding.countDown(); await(holding); synchronized (MONITOR_B) { sink++; } } });
        start("monitor-deadlock-2", () -> { synchronized (MONITOR_B) { holding.countDown(); await(holding); synchronized (MONITOR_A) { sink++; } } });
        start("lock-deadlock-1", () -> lockBoth(LOCK_A, LOCK_B, holding));
        start("lock-deadlock-2", () -> lockBoth(LOCK_B, LOCK_A, holding));
        start("allocator", IncidentApp::allocate);
        CountDownLatch twins = new CountDownLatch(2);
        start("twin", () -> twinA(new TwinLockA(), twins)).setPriority(3);
        start("twin", () -> twinB(new TwinLockB(), twins)).setPriority(7);
        twins.await();
        holding.await();
        // Both pairs hold their first lock; wait until each waits for its second.
        while (ManagementFactoryHolder.deadlocked() < 4) Thread.sleep(10);
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        // The commands are polled, not waited for in read(): a thread blocked in a native read
        // is sampled as native-method time, and a CPU profile would weigh it like the spinner.
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        ProcessHandle parent = ProcessHandle.current().parent().orElse(null);
        for (;;) {
            if (!in.ready()) {
                if (parent != null && !parent.isAlive()) return;
                Thread.sleep(20);
                continue;
            }
            String line = in.readLine();
            if (line == null || line.equals("quit")) return;
            System.out.println("?");
        }
    }

    static Thread start(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    static void twinA(Object lock, CountDownLatch in) {
        synchronized (lock) {
            in.countDown();
            while (true) sleepQuietly(60_000);
        }
    }

    static void twinB(Object lock, CountDownLatch in) {
        synchronized (lock) {
            in.countDown();
            while (true) sleepQuietly(60_000);
        }
    }

    static void lockBoth(ReentrantLock first, ReentrantLock second, CountDownLatch holding) {
        first.lock();
        holding.countDown();
        await(holding);
        second.lock();
        sink++;
    }

    static void await(CountDownLatch l) {
        try {
            l.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** The method the CPU goes to. */
    static void spinHere() {
        long x = 1;
        while (true) {
            x = x * 6364136223846793005L + 1442695040888963407L;
            if (x == 42) sink = x;
        }
    }

    static void allocate() {
        long n = 0;
        while (true) {
            kept = new Allocated(n++);
            // Pauses keep it well below the spinner in CPU while it leads every allocation.
            if ((n & 0x3ff) == 0) sleepQuietly(1);
        }
    }

    static void sleepQuietly(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static final class ManagementFactoryHolder {
        static int deadlocked() {
            long[] ids = java.lang.management.ManagementFactory.getThreadMXBean().findDeadlockedThreads();
            return ids == null ? 0 : ids.length;
        }
    }
}
