package lvtest.client;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;

/**
 * A VM whose threads carry the names an attacker would choose: terminal
 * sequences, a forged table line, a million characters, forged thread report
 * records and names made of the report's separator. Says "ready pid=N" once
 * they all run, and ends when its standard input closes.
 */
public final class HostileNamesApp {
    private HostileNamesApp() {}

    static final String LONG = "lv-long-" + "x".repeat(1_000_000 - 8);

    /** Every name; HostileNamesTest knows how each is shown. */
    static final List<String> NAMES = List.of(
        "lv-esc-\u001b[31mred\u001b[0m", "lv-osc-\u001b]0;owned\u0007", "lv-nl-a\n  main     5", "lv-c1-\u009b2J\u007f",
        LONG, "evil@#5@#RUNNABLE@#0@#0@#", "real-worker", "@#", "@#@#@#", "\\@#", "lv-ends-with-backslash\\");

    static volatile boolean stop;

    public static void main(String[] args) throws IOException, InterruptedException {
        CountDownLatch started = new CountDownLatch(NAMES.size());
        List<Thread> threads = new ArrayList<>();
        for (String name : NAMES) {
            Thread t = new Thread(() -> {
                started.countDown();
                while (!stop) LockSupport.park();
            }, name);
            t.setDaemon(true);
            t.start();
            threads.add(t);
        }
        started.await();
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        System.out.flush();
        while (System.in.read() >= 0) {
            // until the driver closes our input
        }
        stop = true;
        for (Thread t : threads) {
            LockSupport.unpark(t);
            t.join();
        }
        System.out.println("stopped");
    }
}
