package lvtest.client;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.locks.ReentrantLock;

/**
 * Known contention: a synchronized block whose holder sleeps 50 ms inside it
 * against four contenders, and a ReentrantLock held the same way against four
 * more. Each holder rests 5 ms between its holds, so every contender waits
 * about once per 55 ms cycle, up to 50 ms.
 */
public final class ContendedApp {
    /** The monitor's own class, so that the report can be read for it. */
    static final class SyncLock {}

    static final int HOLD_MILLIS = 50;
    static final int REST_MILLIS = 5;
    static final int CONTENDERS = 4;

    static final SyncLock SYNC = new SyncLock();
    static final ReentrantLock LOCK = new ReentrantLock();
    static volatile long entries;

    public static void main(String[] args) throws Exception {
        List<Thread> threads = new ArrayList<>();
        threads.add(new Thread(ContendedApp::syncHolder, "sync-holder"));
        threads.add(new Thread(ContendedApp::lockHolder, "lock-holder"));
        for (int i = 0; i < CONTENDERS; i++) {
            threads.add(new Thread(ContendedApp::syncContender, "sync-contender-" + i));
            threads.add(new Thread(ContendedApp::lockContender, "lock-contender-" + i));
        }
        for (Thread t : threads) {
            t.setDaemon(true);
            t.start();
        }
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) System.out.println("?");
    }

    static void syncHolder() {
        while (true) {
            synchronized (SYNC) {
                pause(HOLD_MILLIS);
            }
            pause(REST_MILLIS);
        }
    }

    static void syncContender() {
        while (true) {
            synchronized (SYNC) {
                entries++;
            }
            pause(1);
        }
    }

    static void lockHolder() {
        while (true) {
            LOCK.lock();
            try {
                pause(HOLD_MILLIS);
            } finally {
                LOCK.unlock();
            }
            pause(REST_MILLIS);
        }
    }

    static void lockContender() {
        while (true) {
            LOCK.lock();
            try {
                entries++;
            } finally {
                LOCK.unlock();
            }
            pause(1);
        }
    }

    static void pause(int millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
