package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The room a recording of ours is planned with (the running guard is tested against a real VM on a small tmpfs). */
class JfrRoomTest {
    @TempDir Path dir;

    @Test
    void boundsTheRecordingByTheRoomLeftAboveTheMargin() throws Exception {
        long free = Files.getFileStore(dir).getUsableSpace();
        long cap = 1L << 20 << 20;  // a terabyte: more than any test machine's free space
        // The copy on the repository's file system takes as much again: half of what is above the margin.
        long shared = JfrRoom.plan("x", cap, dir, dir).orThrow().maxBytes();
        long alone = JfrRoom.plan("x", cap, dir, null).orThrow().maxBytes();
        assertTrue(Math.abs(alone - (free - JfrRoom.MARGIN_BYTES)) < 64L << 20, alone + " of " + free);
        assertTrue(Math.abs(shared - alone / 2) < 64L << 20, shared + " against " + alone);
        assertEquals(1L << 20, JfrRoom.plan("x", 1L << 20, dir, dir).orThrow().maxBytes());
        // A folder that does not exist yet is judged by the nearest one that does.
        assertEquals(1L << 20, JfrRoom.plan("x", 1L << 20, dir.resolve("not/yet"), null).orThrow().maxBytes());
    }

    @Test
    void refusesWithTheRoomThereIsWhereItIsShort() {
        // /proc has no room at all.
        String why = JfrRoom.plan("the lock recording", 1L << 30, Path.of("/proc"), null).message();
        assertTrue(why.startsWith("not enough disk room for the lock recording: 0.0 MB free in /proc; JDK Flight Recorder"
                                  + " would need 68.0 MB or more there"), why);
        String copy = JfrRoom.plan("the trace recording", 1L << 30, dir, Path.of("/proc")).message();
        assertTrue(copy.startsWith("not enough disk room for the trace recording: 0.0 MB free in /proc;"), copy);
    }

    /** JFR's repository turns out to lie on a file system without room (here /proc): the watch closes the stream at once. */
    @Test
    void theWatchClosesAStreamWhenARepositoryFolderRunsLow() throws Exception {
        JfrRoom room = JfrRoom.plan("the lock stream", 1L << 20, dir, null).orThrow();
        java.util.concurrent.atomic.AtomicInteger closed = new java.util.concurrent.atomic.AtomicInteger();
        AutoCloseable stream = closed::incrementAndGet;
        room.watch(stream);
        Thread.sleep(3 * JfrRoom.WATCH_MILLIS);
        assertEquals(0, closed.get(), "closed with room to spare");
        assertEquals(null, room.stopped());
        room.close();

        String before = System.getProperty("jdk.jfr.repository");
        System.setProperty("jdk.jfr.repository", "/proc");
        try {
            JfrRoom low = JfrRoom.plan("the lock stream", 1L << 20, dir, null).orThrow();
            low.watch(stream);
            long end = System.nanoTime() + 10_000_000_000L;
            while (closed.get() == 0 && System.nanoTime() < end) Thread.sleep(10);
            assertEquals(1, closed.get());
            assertTrue(low.stopped().startsWith("JDK Flight Recorder stopped the lock stream: only 0.0 MB left free in /proc"),
                       low.stopped());
            Thread.sleep(3 * JfrRoom.WATCH_MILLIS);
            assertEquals(1, closed.get(), "closed more than once");
        } finally {
            if (before == null) System.clearProperty("jdk.jfr.repository");
            else System.setProperty("jdk.jfr.repository", before);
        }
    }
}
