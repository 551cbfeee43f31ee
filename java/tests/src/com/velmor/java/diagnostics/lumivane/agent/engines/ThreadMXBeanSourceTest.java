package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import java.util.concurrent.CountDownLatch;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The ThreadMXBean listing in the library's words. */
class ThreadMXBeanSourceTest {
    @ParameterizedTest
    @CsvSource({
        "RUNNABLE, false, false, , RUNNABLE",
        "RUNNABLE, true, false, , NATIVE",
        "RUNNABLE, false, true, , SUSPENDED",
        "BLOCKED, false, false, , BLOCKED ON MONITOR EVENT",
        "WAITING, false, false, java.lang.Object.wait, OBJECT WAIT",
        "TIMED_WAITING, false, false, java.lang.Object.wait, OBJECT WAIT",
        "TIMED_WAITING, false, false, java.lang.Thread.sleep, SLEEPING",
        "WAITING, false, false, jdk.internal.misc.Unsafe.park, PARKED",
        "TIMED_WAITING, false, false, jdk.internal.misc.Unsafe.park, PARKED",
        "WAITING, false, false, app.Other.call, WAITING INDEFINATELY",
        "TIMED_WAITING, false, false, , WAITING WITH TIMEOUT",
        "TERMINATED, false, false, , TERMINATED",
    })
    void stateTexts(Thread.State state, boolean inNative, boolean suspended, String topMethod, String text) {
        StackTraceElement top = null;
        if (topMethod != null) {
            int dot = topMethod.lastIndexOf('.');
            top = new StackTraceElement(topMethod.substring(0, dot), topMethod.substring(dot + 1), null, -1);
        }
        assertEquals(text, ThreadMXBeanSource.stateText(state, inNative, suspended, top));
    }

    static final class Held {}

    @Test
    void aThreadHoldingAMonitorTwiceOwnsItOnceAndTheBlockedOneNamesIt() throws Exception {
        Held lock = new Held();
        CountDownLatch holding = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        Thread holder = new Thread(() -> {
            synchronized (lock) {
                synchronized (lock) {
                    holding.countDown();
                    try {
                        release.await();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }
            }
        }, "test-holder");
        Thread blocked = new Thread(() -> {
            synchronized (lock) {
                lock.hashCode();
            }
        }, "test-blocked");
        holder.start();
        holding.await();
        blocked.start();
        while (blocked.getState() != Thread.State.BLOCKED) Thread.sleep(2);
        try {
            List<ThreadEntry> all = ThreadMXBeanSource.threads(true).threads();
            ThreadEntry h = all.stream().filter(e -> e.name().equals("test-holder")).findFirst().orElseThrow();
            ThreadEntry b = all.stream().filter(e -> e.name().equals("test-blocked")).findFirst().orElseThrow();
            assertEquals(List.of(Held.class.getName()), h.ownedMonitors());
            assertEquals("PARKED", h.state());
            assertEquals("BLOCKED ON MONITOR EVENT", b.state());
            assertEquals(Held.class.getName(), b.contendedMonitor());
            ThreadEntry quiet = ThreadMXBeanSource.threads(false).threads().stream()
                .filter(e -> e.name().equals("test-blocked")).findFirst().orElseThrow();
            assertEquals(null, quiet.contendedMonitor());
        } finally {
            release.countDown();
            holder.join();
            blocked.join();
        }
    }

    static final class Box {}

    @Test
    void aThreadInObjectWaitWaitsOnTheObjectAndIsBlockedOnNothing() throws Exception {
        Box box = new Box();
        Thread waiter = new Thread(() -> {
            synchronized (box) {
                try {
                    box.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "test-waiter");
        waiter.setDaemon(true);
        waiter.start();
        while (waiter.getState() != Thread.State.WAITING) Thread.sleep(2);
        try {
            ThreadEntry w = ThreadMXBeanSource.threads(true).threads().stream()
                .filter(e -> e.name().equals("test-waiter")).findFirst().orElseThrow();
            assertEquals("OBJECT WAIT", w.state());
            assertEquals(null, w.contendedMonitor());
            assertEquals(Box.class.getName(), w.waitingOn());
            assertEquals(Box.class.getName(), ThreadMXBeanSource.monitorByName().get("test-waiter"));
            ThreadEntry quiet = ThreadMXBeanSource.threads(false).threads().stream()
                .filter(e -> e.name().equals("test-waiter")).findFirst().orElseThrow();
            assertEquals(null, quiet.waitingOn());
        } finally {
            waiter.interrupt();
            waiter.join();
        }
    }

    @Test
    void arrayMonitorsInTheJavaForm() throws Exception {
        // Class.getName would say "[I" and "[Ljava.lang.String;"; the listing says what the native report says.
        int[] waitedOn = new int[1];
        String[] held = new String[1];
        CountDownLatch waiting = new CountDownLatch(1);
        Thread waiter = new Thread(() -> {
            synchronized (held) {
                synchronized (waitedOn) {
                    waiting.countDown();
                    try {
                        waitedOn.wait();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }
            }
        }, "test-array-waiter");
        waiter.start();
        waiting.await();
        while (waiter.getState() != Thread.State.WAITING) Thread.sleep(2);
        try {
            ThreadEntry w = ThreadMXBeanSource.threads(true).threads().stream()
                .filter(e -> e.name().equals("test-array-waiter")).findFirst().orElseThrow();
            assertEquals("OBJECT WAIT", w.state());
            assertEquals("int[]", w.waitingOn());
            assertEquals(List.of("java.lang.String[]"), w.ownedMonitors());
            assertEquals("int[]", ThreadMXBeanSource.monitorByName().get("test-array-waiter"));
        } finally {
            synchronized (waitedOn) {
                waitedOn.notifyAll();
            }
            waiter.join();
        }
    }
}
