package lvtest;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Threads starting and ending all the time, each briefly owning a monitor,
 * contending for a shared one and leaving a 1 µs Object.wait on it: the
 * pattern under which HotSpot's escape barrier races a thread leaving its
 * wait. Four spawners start batches of eight and join them, from start()
 * to stop().
 */
public final class Churn {
    private static volatile boolean stop;
    public static final AtomicLong born = new AtomicLong();
    private static final Object shared = new Object();
    private static final List<Thread> spawners = new ArrayList<>();

    private Churn() {}

    private static void shortLife() {
        Object own = new Object();
        synchronized (own) {
            synchronized (shared) {
                try {
                    shared.wait(0, 1000);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            Thread.yield();
        }
    }

    public static synchronized void start() {
        stop = false;
        for (int s = 0; s < 4; s++) {
            final int id = s;
            Thread spawner = new Thread(() -> {
                List<Thread> batch = new ArrayList<>();
                while (!stop) {
                    for (int i = 0; i < 8; i++) {
                        Thread t = new Thread(null, Churn::shortLife, "lv-churn-" + id + "-" + born.incrementAndGet(),
                                              256 * 1024);
                        t.setDaemon(i % 2 == 0);
                        t.start();
                        batch.add(t);
                    }
                    for (Thread t : batch) {
                        try {
                            t.join();
                        } catch (InterruptedException e) {
                            return;
                        }
                    }
                    batch.clear();
                }
            }, "lv-spawner-" + s);
            spawner.start();
            spawners.add(spawner);
        }
    }

    /** Ends the churn; a short-lived thread that never ends keeps its spawner, and so the VM, alive. */
    public static synchronized void stop() throws InterruptedException {
        stop = true;
        for (Thread t : spawners) t.join(20_000);
        spawners.clear();
    }
}
