package com.velmor.java.diagnostics.lumivane.agent.engines;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import java.lang.management.LockInfo;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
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

    @Test
    void locksShowTheirIdentityHashAndJavaClassName() {
        assertEquals("<0x0000beef> (a int[])", ThreadStacks.lockText(new LockInfo("[I", 0xbeef)));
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
