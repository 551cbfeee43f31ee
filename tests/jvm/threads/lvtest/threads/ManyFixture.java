package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;
import lvtest.JvmRun;

/**
 * args[0] threads: a third parked owning a monitor each, a third sleeping, a
 * third blocked on one monitor that main holds; all of them listed once, with
 * their monitors, in every report.
 */
public final class ManyFixture {
    private ManyFixture() {}

    static volatile boolean stop;
    static volatile int entered;

    public static void main(String[] args) throws Exception {
        int n = Integer.parseInt(args[0]);
        Object shared = new Object();
        List<Thread> threads = new ArrayList<>();
        CountDownLatch started = new CountDownLatch(n);
        synchronized (shared) {
            for (int i = 0; i < n; i++) {
                final int kind = i % 3;
                Runnable body;
                if (kind == 0) {
                    body = () -> {
                        Object own = new Object();
                        synchronized (own) {
                            started.countDown();
                            while (!stop) LockSupport.park();
                        }
                    };
                } else if (kind == 1) {
                    body = () -> {
                        started.countDown();
                        while (!stop) {
                            try {
                                Thread.sleep(60_000);
                            } catch (InterruptedException e) {
                                // woken to stop
                            }
                        }
                    };
                } else {
                    body = () -> {
                        started.countDown();
                        synchronized (shared) {
                            entered++;
                        }
                    };
                }
                Thread t = new Thread(null, body, "lv-many-" + i, 256 * 1024);
                t.setDaemon(true);
                t.start();
                threads.add(t);
            }
            started.await();
            for (int i = 2; i < n; i += 3) StatesFixture.awaitState(threads.get(i), Thread.State.BLOCKED);
            for (int i = 0; i < n; i += 3) StatesFixture.awaitState(threads.get(i), Thread.State.WAITING);

            ThreadDataProvider provider = new ThreadDataProvider();
            for (int round = 0; round < 3; round++) {
                List<ThreadRecord> report = provider.threads(true);
                JvmRun.check(report != null, "no report in round " + round);
                for (int i = 0; i < n; i++) {
                    ThreadRecord r = Snapshot.only(report, "lv-many-" + i);
                    switch (i % 3) {
                        case 0:
                            JvmRun.check(r.state().equals("PARKED")
                                           && r.ownedMonitors().equals(List.of("Ljava/lang/Object;")), "parked " + r);
                            break;
                        case 1:
                            JvmRun.check(r.state().equals("SLEEPING") && r.ownedMonitors().isEmpty(), "sleeping " + r);
                            break;
                        default:
                            JvmRun.check(r.state().equals("BLOCKED ON MONITOR EVENT")
                                           && "Ljava/lang/Object;".equals(r.contendedMonitor()), "blocked " + r);
                    }
                }
                ThreadRecord main = Snapshot.only(report, "main");
                JvmRun.check(main.ownedMonitors().equals(List.of("Ljava/lang/Object;")), "main owns shared: " + main);
                if (round == 0) System.out.println("many ok threads=" + report.size());
            }
        }
        stop = true;
        for (Thread t : threads) {
            LockSupport.unpark(t);
            t.interrupt();
        }
        for (Thread t : threads) t.join(20_000);
    }
}
