package com.velmor.java.diagnostics.lumivane.agent.engines;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DumpedStack;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import java.lang.management.LockInfo;
import java.lang.management.ThreadInfo;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class ThreadStacksTest {
    /** Frames as jstack writes them, without StackTraceElement's module and loader prefixes. */
    @ParameterizedTest(name = "{4}")
    @CsvSource(delimiter = '|', value = {
        "a.B|m|B.java|12|a.B.m(B.java:12)",
        "a.B|m|B.java|-1|a.B.m(B.java)",
        "a.B|m||-1|a.B.m(Unknown Source)",
        "a.B|m|B.java|-2|a.B.m(Native Method)"})
    void framesReadAsJstackWritesThem(String cls, String method, String file, int line, String expected) {
        assertEquals(expected, ThreadStacks.frameText(new StackTraceElement("app", "mod", "1", cls, method, file, line)));
    }

    @ParameterizedTest(name = "{2}")
    @CsvSource(delimiter = '|', value = {
        "[I|48879|<0x0000beef> (a int[])",
        "java.lang.Object|0|<0x00000000> (a java.lang.Object)",
        "[Ljava.lang.String;|2147483647|<0x7fffffff> (a java.lang.String[])"})
    void locksShowTheirIdentityHashAndJavaClassName(String cls, int hash, String expected) {
        assertEquals(expected, ThreadStacks.lockText(new LockInfo(cls, hash)));
    }

    static final class HeldA {}
    static final class HeldB {}

    static void holdA(Object lock, CountDownLatch in) {
        synchronized (lock) {
            in.countDown();
            LockSupport.park();
        }
    }

    static void holdB(Object lock, CountDownLatch in) {
        synchronized (lock) {
            in.countDown();
            LockSupport.park();
        }
    }

    static Thread daemon(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    /**
     * One dump of this VM with two threads of one name holding different
     * monitors in different methods: each row and the stack of its id agree
     * (the monitor of the row is the one locked in the stack); frames are
     * shared texts; a frame limit keeps the rows' monitors but not the lock
     * lines below it.
     */
    @Test
    void rowsAndStacksOfOneDumpAgreeByThreadId() throws Exception {
        CountDownLatch in = new CountDownLatch(2);
        Thread a = daemon("stacks-test-twin", () -> holdA(new HeldA(), in));
        Thread b = daemon("stacks-test-twin", () -> holdB(new HeldB(), in));
        in.await(10, TimeUnit.SECONDS);
        try {
            ThreadInfo[] infos = ThreadStacks.dumpAll(false);
            ThreadReport rows = ThreadMXBeanSource.threads(true, infos);
            for (int limit : new int[] {0, 2}) {
                ThreadDump d = ThreadStacks.dump(rows, infos, limit, false, name -> !name.equals("stacks-test-twin"));
                assertFalse(d.synchronizers());
                assertEquals(2, d.stacks().size(), d.stacks().toString());
                Map<Long, DumpedStack> byId = new HashMap<>();
                for (DumpedStack s : d.stacks()) byId.put(s.id(), s);
                int twins = 0;
                for (ThreadEntry e : rows.threads()) {
                    if (!e.name().equals("stacks-test-twin")) continue;
                    twins++;
                    String mine = e.id() == a.getId() ? "holdA" : "holdB";
                    String held = e.id() == a.getId() ? HeldA.class.getName() : HeldB.class.getName();
                    assertEquals(List.of(held), e.ownedMonitors(), "the row of " + mine);
                    DumpedStack s = byId.get(e.id());
                    List<String> frames = new ArrayList<>();
                    for (int id : s.frames()) frames.add(d.frames().get(id));
                    if (limit == 0) {
                        assertTrue(frames.stream().anyMatch(f -> f.startsWith(ThreadStacksTest.class.getName() + "." + mine + "(")),
                                   frames.toString());
                        assertTrue(s.locks().stream().anyMatch(l -> l.text().endsWith("(a " + held + ")")
                                                                    && frames.get(l.frame()).contains("." + mine + "(")),
                                   s.locks().toString());
                    } else {
                        assertEquals(limit, frames.size(), frames.toString());
                        assertTrue(s.locks().stream().allMatch(l -> l.frame() < limit), s.locks().toString());
                    }
                }
                assertEquals(2, twins);
                assertEquals(new HashSet<>(d.frames()).size(), d.frames().size(), "a frame text twice: " + d.frames());
            }
        } finally {
            LockSupport.unpark(a);
            LockSupport.unpark(b);
        }
    }

    /**
     * The cycles found in one dump are those findDeadlockedThreads finds,
     * monitors and ReentrantLocks alike, also from a dump not asked for the
     * ownable synchronizers: a parked thread's blocker owner comes with its
     * ThreadInfo all the same. Only the asked dump lists the ReentrantLocks
     * held.
     */
    @Test
    void theCyclesOfADumpAreThoseTheVmFinds() throws Exception {
        Object m1 = new Object(), m2 = new Object();
        ReentrantLock l1 = new ReentrantLock(), l2 = new ReentrantLock();
        CountDownLatch holding = new CountDownLatch(4);
        Runnable[] bodies = {
            () -> { synchronized (m1) { holding.countDown(); await(holding); synchronized (m2) { holding.countDown(); } } },
            () -> { synchronized (m2) { holding.countDown(); await(holding); synchronized (m1) { holding.countDown(); } } },
            () -> both(l1, l2, holding), () -> both(l2, l1, holding)};
        for (int k = 0; k < bodies.length; k++) daemon("stacks-test-deadlock-" + k, bodies[k]);
        // A thread waiting into one of the cycles from outside is not part of it.
        holding.await(10, TimeUnit.SECONDS);
        daemon("stacks-test-late", () -> { synchronized (m1) { holding.countDown(); } });
        List<Deadlock> found = List.of();
        for (int i = 0; i < 500 && found.size() < 2; i++) {
            Thread.sleep(10);
            found = ThreadStacks.deadlocks();
        }
        Thread.sleep(100);
        assertEquals(2, found.size(), found.toString());
        for (boolean synchronizers : new boolean[] {false, true}) {
            ThreadInfo[] infos = ThreadStacks.dumpAll(synchronizers);
            assertEquals(found, ThreadStacks.deadlocks(infos), "synchronizers asked: " + synchronizers);
            for (ThreadInfo info : infos) {
                if (info == null || !info.getThreadName().matches("stacks-test-deadlock-[23]")) continue;
                assertEquals(synchronizers ? 1 : 0, info.getLockedSynchronizers().length, info.getThreadName());
                ThreadDump d = ThreadStacks.dump(new ThreadReport(ThreadReport.Source.THREAD_MXBEAN, List.of()),
                                                 new ThreadInfo[] {info}, 0, synchronizers, name -> false);
                assertEquals(synchronizers, d.synchronizers());
                assertEquals(synchronizers ? List.of(ThreadStacks.lockText(info.getLockedSynchronizers()[0])) : List.of(),
                             d.stacks().get(0).lockedSynchronizers(), info.getThreadName());
            }
        }
    }

    static void both(ReentrantLock first, ReentrantLock second, CountDownLatch holding) {
        first.lock();
        holding.countDown();
        await(holding);
        second.lock();
    }

    static void await(CountDownLatch l) {
        try {
            l.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** A thread of this VM waiting on a monitor it entered: the wait line, not a locked line, for that monitor. */
    @Test
    void aWaitingThreadShowsTheObjectItWaitsOn() throws Exception {
        Object lock = new Object();
        CountDownLatch in = new CountDownLatch(1);
        Thread t = new Thread(() -> {
            synchronized (lock) {
                in.countDown();
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    // the test ends it
                }
            }
        }, "stacks-test-waiter");
        t.setDaemon(true);
        t.start();
        in.await(10, TimeUnit.SECONDS);
        ThreadStack s = null;
        for (int i = 0; i < 500 && (s == null || !s.state().equals("OBJECT WAIT")); i++) {
            Thread.sleep(10);
            s = ThreadStacks.stacksOf(new long[] {t.getId()}, 0).get(0);
        }
        t.interrupt();
        assertEquals("OBJECT WAIT", s.state());
        List<String> top = s.frames().get(0).locks();
        assertEquals(1, top.size(), top.toString());
        assertTrue(top.get(0).matches("- waiting on <0x[0-9a-f]{8}> \\(a java\\.lang\\.Object\\)"), top.get(0));
        assertEquals(List.of(), ThreadStacks.stacksOf(new long[] {Long.MAX_VALUE}, 0));
    }
}
