package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;
import lvtest.JvmRun;

/**
 * Threads held in known states (sleeping, in Object.wait, blocked entering a
 * monitor another thread holds, parked, busy, owning two monitors; daemon and
 * not), then the report checked against Thread's own view of them.
 */
public final class StatesFixture {
    private StatesFixture() {}

    static final class LockToken {}
    static final class WaitToken {}

    static volatile boolean stop;
    static volatile long spins;

    static final String LOCK_SIG = "Llvtest/threads/StatesFixture$LockToken;";
    static final String WAIT_SIG = "Llvtest/threads/StatesFixture$WaitToken;";
    static final String OBJECT_SIG = "Ljava/lang/Object;";

    static void sleepUntilStopped() {
        while (!stop) {
            try {
                Thread.sleep(60_000);
            } catch (InterruptedException e) {
                // woken to stop
            }
        }
    }

    static Thread start(String name, int priority, boolean daemon, Runnable body) {
        Thread t = new Thread(body, name);
        t.setPriority(priority);
        t.setDaemon(daemon);
        t.start();
        return t;
    }

    static void awaitState(Thread t, Thread.State s) throws InterruptedException {
        long deadline = System.nanoTime() + 20_000_000_000L;
        while (t.getState() != s) {
            if (System.nanoTime() > deadline) throw new AssertionError(t.getName() + " never reached " + s);
            Thread.sleep(5);
        }
    }

    public static void main(String[] args) throws Exception {
        LockToken token = new LockToken();
        WaitToken waitOn = new WaitToken();
        Object first = new Object();
        Object second = new Object();
        CountDownLatch holding = new CountDownLatch(1);

        Thread sleeper = start("lv-sleeper", 3, true, StatesFixture::sleepUntilStopped);
        Thread waiter = start("lv-waiter", 4, true, () -> {
            synchronized (waitOn) {
                while (!stop) {
                    try {
                        waitOn.wait();
                    } catch (InterruptedException e) {
                        // woken to stop
                    }
                }
            }
        });
        Thread holder = start("lv-holder", 6, false, () -> {
            synchronized (token) {
                holding.countDown();
                sleepUntilStopped();
            }
        });
        holding.await();
        Thread blocked = start("lv-blocked", 7, true, () -> {
            synchronized (token) {
                spins++;
            }
        });
        Thread parker = start("lv-parker", 2, false, () -> {
            while (!stop) LockSupport.park();
        });
        Thread busy = start("lv-busy", 8, false, () -> {
            long x = 0;
            while (!stop) x++;
            spins = x;
        });
        Thread owner = start("lv-owner2", 9, true, () -> {
            synchronized (first) {
                synchronized (second) {
                    sleepUntilStopped();
                }
            }
        });
        awaitState(sleeper, Thread.State.TIMED_WAITING);
        awaitState(waiter, Thread.State.WAITING);
        awaitState(holder, Thread.State.TIMED_WAITING);
        awaitState(blocked, Thread.State.BLOCKED);
        awaitState(parker, Thread.State.WAITING);
        awaitState(busy, Thread.State.RUNNABLE);
        awaitState(owner, Thread.State.TIMED_WAITING);

        ThreadDataProvider provider = new ThreadDataProvider();
        Snapshot before = Snapshot.take();
        String text = provider.getThreads(true);
        Snapshot after = Snapshot.take();
        JvmRun.check(text != null, "no report");
        List<ThreadRecord> report = ThreadReportParser.parse(text);
        Snapshot.checkAgainst(report, before, after);

        expect(report, "lv-sleeper", 3, true, "SLEEPING", List.of(), null);
        ThreadRecord w = expect(report, "lv-waiter", 4, true, "OBJECT WAIT", List.of(), "any");
        // HotSpot names the object being waited on as the contended monitor.
        JvmRun.check(w.contendedMonitor() == null || w.contendedMonitor().equals(WAIT_SIG),
                       "waiter contends for " + w.contendedMonitor());
        expect(report, "lv-holder", 6, false, "SLEEPING", List.of(LOCK_SIG), null);
        expect(report, "lv-blocked", 7, true, "BLOCKED ON MONITOR EVENT", List.of(), LOCK_SIG);
        expect(report, "lv-parker", 2, false, "PARKED", List.of(), null);
        expect(report, "lv-busy", 8, false, "RUNNABLE", List.of(), null);
        expect(report, "lv-owner2", 9, true, "SLEEPING", List.of(OBJECT_SIG, OBJECT_SIG), null);
        ThreadRecord main = Snapshot.only(report, "main");
        JvmRun.check(main.state().equals("RUNNABLE") && main.ownedMonitors().isEmpty() && !main.daemon(),
                       "main " + main);

        // Without the contended monitors asked for, none is shown.
        List<ThreadRecord> plain = provider.threads(false);
        JvmRun.check(plain != null, "no report without contended monitors");
        for (ThreadRecord r : plain) JvmRun.check(r.contendedMonitor() == null, "contended shown unasked: " + r);
        JvmRun.check(Snapshot.only(plain, "lv-owner2").ownedMonitors().size() == 2, "owner2 without contended");

        stop = true;
        for (Thread t : List.of(sleeper, waiter, holder, owner)) t.interrupt();
        synchronized (waitOn) {
            waitOn.notifyAll();
        }
        LockSupport.unpark(parker);
        for (Thread t : List.of(sleeper, waiter, holder, blocked, parker, busy, owner)) t.join(20_000);
        System.out.println("states ok threads=" + report.size());
    }

    static ThreadRecord expect(List<ThreadRecord> report, String name, int priority, boolean daemon, String state,
                               List<String> owned, String contended) {
        ThreadRecord r = Snapshot.only(report, name);
        JvmRun.check(r.priority() == priority, name + " priority: " + r);
        JvmRun.check(r.daemon() == daemon, name + " daemon: " + r);
        JvmRun.check(r.state().equals(state), name + " state: " + r);
        JvmRun.check(r.ownedMonitors().equals(owned), name + " owned monitors: " + r);
        if (!"any".equals(contended)) {
            JvmRun.check(Objects.equals(r.contendedMonitor(), contended), name + " contended: " + r);
        }
        return r;
    }
}
