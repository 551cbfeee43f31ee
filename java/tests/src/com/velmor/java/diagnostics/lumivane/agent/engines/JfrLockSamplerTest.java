package com.velmor.java.diagnostics.lumivane.agent.engines;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.concurrent.atomic.AtomicReference;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import org.junit.jupiter.api.Test;

/** The lock stream ends with its calling thread: interrupted (its client went away), nothing of it stays in JFR. */
class JfrLockSamplerTest {
    static long streamsRunning() {
        long n = 0;
        for (Recording r : FlightRecorder.getFlightRecorder().getRecordings()) {
            if (JfrLockStream.NAME.equals(r.getName()) && r.getState() == jdk.jfr.RecordingState.RUNNING) n++;
        }
        return n;
    }

    @Test
    void anInterruptedSamplingClosesItsStream() throws Exception {
        LockSampler sampler = JfrLockSampler.ofPlatform().orThrow();
        AtomicReference<Throwable> thrown = new AtomicReference<>();
        Thread caller = new Thread(() -> {
            try {
                sampler.sample(60_000, 0, false);
            } catch (Throwable t) {
                thrown.set(t);
            }
        }, "sampling caller");
        caller.start();
        long until = System.nanoTime() + 10_000_000_000L;
        while (streamsRunning() == 0 && System.nanoTime() < until) Thread.sleep(20);
        assertEquals(1, streamsRunning(), "the stream never ran");
        caller.interrupt();
        caller.join(10_000);
        assertTrue(!caller.isAlive() && thrown.get() instanceof InterruptedException, "the call did not end: " + thrown.get());
        until = System.nanoTime() + 5_000_000_000L;
        while (streamsRunning() > 0 && System.nanoTime() < until) Thread.sleep(20);
        assertEquals(0, streamsRunning(), "the stream outlived its call");
    }
}
