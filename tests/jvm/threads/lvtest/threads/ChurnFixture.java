package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import lvtest.JvmRun;

/**
 * Threads starting and ending all the time (each briefly owning, contending
 * for and waiting on monitors) while reports are made: every report is made
 * and parses, for args[0] milliseconds.
 */
public final class ChurnFixture {
    private ChurnFixture() {}

    static volatile boolean stop;
    static final AtomicLong born = new AtomicLong();
    static final Object shared = new Object();

    static void shortLife() {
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

    public static void main(String[] args) throws Exception {
        long millis = Long.parseLong(args[0]);
        List<Thread> spawners = new ArrayList<>();
        for (int s = 0; s < 4; s++) {
            final int id = s;
            Thread spawner = new Thread(() -> {
                List<Thread> batch = new ArrayList<>();
                while (!stop) {
                    for (int i = 0; i < 8; i++) {
                        Thread t = new Thread(null, ChurnFixture::shortLife, "lv-churn-" + id + "-" + born.incrementAndGet(),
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
        ThreadDataProvider provider = new ThreadDataProvider();
        long end = System.nanoTime() + millis * 1_000_000L;
        int reports = 0;
        long churnSeen = 0;
        while (System.nanoTime() < end || reports < 20) {
            boolean contended = reports % 2 == 0;
            String text = provider.getThreads(contended);
            JvmRun.check(text != null, "report " + reports + " was abandoned");
            List<ThreadRecord> report =
                com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser.parse(text);
            Snapshot.only(report, "main");
            for (ThreadRecord r : report) {
                if (r.name().startsWith("lv-churn-")) churnSeen++;
                JvmRun.check(contended || r.contendedMonitor() == null, "contended unasked: " + r);
            }
            reports++;
        }
        stop = true;
        for (Thread t : spawners) t.join(20_000);
        JvmRun.check(churnSeen > 0, "no short-lived thread ever listed");
        System.out.println("churn ok reports=" + reports + " born=" + born.get() + " listed=" + churnSeen);
    }
}
