package com.velmor.java.diagnostics.lumivane.sample;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * A small, predictable workload to point lumivane at: named threads in known
 * states (sleeping, waiting on a monitor, parked, blocked on a monitor that
 * another thread keeps), workers contending on one lock and allocating, and a
 * fixed number of retained objects of its own classes.
 *
 * Prints "sample ready pid=N" once every thread is in place and runs until its
 * standard input says "quit" or ends, or until --max-seconds have passed; it
 * then exits with status 0.
 */
public final class SampleWorkload {
    public static final int ORDERS = 20000;
    public static final int CUSTOMERS = 2000;
    public static final int WORKERS = 3;

    static final Ledger LEDGER = new Ledger();
    static final Mailbox MAILBOX = new Mailbox();
    static final Counter COUNTER = new Counter();
    static final List<Customer> customers = new ArrayList<>();
    static final List<Order> orders = new ArrayList<>();
    static volatile boolean running = true;
    static volatile long sink;

    private SampleWorkload() {}

    public static void main(String[] args) throws Exception {
        long maxSeconds = 600;
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--max-seconds") && i + 1 < args.length) maxSeconds = Long.parseLong(args[++i]);
        }
        for (int i = 0; i < CUSTOMERS; i++) customers.add(new Customer("customer-" + i));
        for (int i = 0; i < ORDERS; i++) orders.add(new Order(i, customers.get(i % CUSTOMERS)));

        List<Thread> threads = new ArrayList<>();
        CountDownLatch holding = new CountDownLatch(1);
        threads.add(daemon("lv-sleeper", () -> {
            while (running) sleep(60_000);
        }));
        threads.add(daemon("lv-waiter", () -> {
            synchronized (MAILBOX) {
                while (running && MAILBOX.message == null) {
                    try {
                        MAILBOX.wait();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }
        }));
        threads.add(daemon("lv-parker", () -> {
            while (running) LockSupport.park(MAILBOX);
        }));
        threads.add(daemon("lv-ledger-holder", () -> {
            synchronized (LEDGER) {
                holding.countDown();
                while (running) sleep(60_000);
            }
        }));
        for (Thread t : threads) t.start();
        holding.await();
        Thread blocked = daemon("lv-ledger-blocked", () -> {
            synchronized (LEDGER) {
                LEDGER.entries++;
            }
        });
        blocked.start();
        threads.add(blocked);
        for (int w = 1; w <= WORKERS; w++) {
            Thread t = daemon("lv-worker-" + w, SampleWorkload::work);
            t.start();
            threads.add(t);
        }
        waitUntilBlocked(blocked);

        System.out.println("sample ready pid=" + ManagementFactory.getRuntimeMXBean().getPid());
        System.out.flush();

        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(maxSeconds);
        Thread watchdog = daemon("lv-watchdog", () -> {
            while (System.nanoTime() < deadline) sleep(200);
            System.err.println("sample: --max-seconds reached, stopping");
            stop();
        });
        watchdog.start();

        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        try {
            String line;
            while (running && (line = in.readLine()) != null) {
                if (line.trim().equals("quit")) break;
            }
        } catch (IOException e) {
            // standard input gone: stop as on end of input
        }
        stop();
        System.out.println("sample stopped, " + orders.size() + " orders, counter " + counterValue());
        System.out.flush();
        System.exit(0);
    }

    static long counterValue() {
        synchronized (COUNTER) {
            return COUNTER.value;
        }
    }

    static void stop() {
        running = false;
        synchronized (MAILBOX) {
            MAILBOX.message = "stop";
            MAILBOX.notifyAll();
        }
    }

    static void work() {
        long n = 0;
        while (running) {
            synchronized (COUNTER) {
                COUNTER.value++;
                Event e = new Event(System.nanoTime());
                sink += e.payload.length;
            }
            if (++n % 64 == 0) sleep(1);
        }
    }

    static void waitUntilBlocked(Thread t) throws InterruptedException {
        while (t.getState() != Thread.State.BLOCKED) Thread.sleep(5);
    }

    static Thread daemon(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        return t;
    }

    static void sleep(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
