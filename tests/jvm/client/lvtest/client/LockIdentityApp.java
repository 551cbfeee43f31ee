package lvtest.client;

import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;

/**
 * Locks whose identity an address would get wrong: one fair ReentrantLock
 * and one monitor object, each contended by eight threads at one site, while
 * a thread forces a collection every 200 ms (the lock object moves); a
 * monitor that one thread ("long-holder") holds 50 ms at a time against two
 * contenders; and, on "wait", a thread ("long-waiter") that waits 2 s in
 * Object.wait (answers "waiting MICROS", microseconds since 1970, as the wait begins).
 */
public final class LockIdentityApp {
    static final class Shared {}
    static final class Held {}
    static final class Waited {}

    static final int CONTENDERS = 8;
    static final int HOLD_MILLIS = 50;
    static final ReentrantLock FAIR = new ReentrantLock(true);
    static final Shared SHARED = new Shared();
    static final Held HELD = new Held();
    static final Waited WAITED = new Waited();
    static volatile long sink;
    static volatile Object garbage;

    public static void main(String[] args) throws Exception {
        for (int i = 0; i < CONTENDERS; i++) {
            daemon("fair-" + i, LockIdentityApp::fairWorker);
            daemon("shared-" + i, LockIdentityApp::sharedWorker);
        }
        daemon("long-holder", LockIdentityApp::longHolder);
        for (int i = 0; i < 2; i++) daemon("held-contender-" + i, LockIdentityApp::heldContender);
        daemon("gc-forcer", () -> {
            while (true) {
                garbage = new byte[1 << 20];
                System.gc();
                pause(200);
            }
        });
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) {
            if (line.equals("wait")) {
                daemon("long-waiter", () -> {
                    synchronized (WAITED) {
                        java.time.Instant t = java.time.Instant.now();
                        System.out.println("waiting " + (t.getEpochSecond() * 1_000_000L + t.getNano() / 1_000));
                        try {
                            WAITED.wait(2_000);
                        } catch (InterruptedException e) {
                            Thread.currentThread().interrupt();
                        }
                    }
                });
            } else {
                System.out.println("?");
            }
        }
    }

    static Thread daemon(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    static void fairWorker() {
        while (true) {
            FAIR.lock();
            try {
                LockSupport.parkNanos(100_000);
            } finally {
                FAIR.unlock();
            }
        }
    }

    static void sharedWorker() {
        while (true) {
            synchronized (SHARED) {
                LockSupport.parkNanos(100_000);
            }
        }
    }

    static void longHolder() {
        while (true) {
            synchronized (HELD) {
                pause(HOLD_MILLIS);
            }
            pause(5);
        }
    }

    static void heldContender() {
        while (true) {
            synchronized (HELD) {
                sink++;
            }
            pause(1);
        }
    }

    static void pause(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
