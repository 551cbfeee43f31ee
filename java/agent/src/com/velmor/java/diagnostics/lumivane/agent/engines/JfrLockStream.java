package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedClass;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordedFrame;
import jdk.jfr.consumer.RecordedMethod;
import jdk.jfr.consumer.RecordedStackTrace;
import jdk.jfr.consumer.RecordedThread;
import jdk.jfr.consumer.EventStream;
import jdk.jfr.consumer.RecordingStream;

/**
 * One lock-sampling session: a RecordingStream of jdk.JavaMonitorEnter,
 * jdk.JavaMonitorWait and jdk.ThreadPark with stack traces, named "Lumivane
 * lock sampling" (JFR.check lists it while it runs), whose events are added
 * up in a {@link LockTally} as they arrive, so that a report is ready when the
 * window closes and costs nothing to read meanwhile.
 *
 * A wait counts in the window in which it ends, with its whole duration as
 * JFR measured it. JFR applies the lowest threshold of all running recordings
 * and shares its chunks, so the events are filtered here by this session's
 * own threshold and time span. The stream's disk use is bounded by
 * {@link #MAX_BYTES} (less where the repository has less room) and
 * {@link #MAX_AGE}.
 */
final class JfrLockStream implements AutoCloseable {
    static final String NAME = "Lumivane lock sampling";
    static final List<String> EVENTS = List.of("jdk.JavaMonitorEnter", "jdk.JavaMonitorWait", "jdk.ThreadPark");
    /** Repository disk the stream may keep before JFR drops its oldest chunks. */
    static final long MAX_BYTES = 64L << 20;
    /** The stream as disk-room messages name it. */
    static final String WHAT = "the lock recording";
    /** Chunks older than this are dropped: the stream has read them long before. */
    static final Duration MAX_AGE = Duration.ofMinutes(2);
    /** How long a closing window waits for the stream to read its last events. */
    static final long DRAIN_MILLIS = 300;
    /** How long before a window's end the stream is made to catch up. */
    static final long CATCH_UP_MILLIS = 300;
    /** How often the drain has JFR write out its buffers again while the mark's segment is not read. */
    static final long ROTATE_MILLIS = 50;

    private static final AtomicLong WINDOWS = new AtomicLong();

    final long thresholdNanos;
    final boolean stacks;
    /** When the stream's recording ran; set once before the stream's first event is handled. */
    volatile Instant begin;
    volatile long begun = System.nanoTime();
    private final RecordingStream stream;
    /**
     * A stream with no actions, closed to wake the lock stream: a closing
     * stream's parser notifies every parser that waits for JFR's next flush
     * (up to a second), so the lock stream reads a rotated chunk at once.
     */
    private volatile EventStream waker;
    private Recording recording;
    private JfrRoom room;
    private final LockTally tally = new LockTally();
    private final long window = WINDOWS.incrementAndGet();
    private final Object markLock = new Object();
    private volatile Instant end;
    private boolean markSeen;
    /** The stream has handled the whole segment that held the mark. */
    private boolean drained;
    private volatile String failure;

    private JfrLockStream(RecordingStream stream, EventStream waker, long thresholdNanos, boolean stacks) {
        this.stream = stream;
        this.waker = waker;
        this.thresholdNanos = thresholdNanos;
        this.stacks = stacks;
        this.begin = Instant.now();
        this.begun = System.nanoTime();
    }

    /**
     * A running stream, or why there is none. Before it starts, JfrRoom plans
     * the disk room of JFR's repository (a full one makes JFR end the VM) and
     * bounds the stream's size by it; while it runs, the room's watch closes
     * it when the repository runs low, and the session answers why.
     */
    static Outcome<JfrLockStream> open(long thresholdNanos, boolean stacks) {
        Outcome<JfrRoom> planned = JfrRoom.plan(WHAT, MAX_BYTES, null);
        if (!planned.isOk()) return planned.map(x -> null);
        JfrRoom room = planned.orThrow();
        RecordingStream rs = null;
        EventStream waker = null;
        try {
            Recording mine;
            synchronized (JfrLockStream.class) {
                rs = created();
                mine = lastCreated;
            }
            waker = EventStream.openRepository();
            rs.setMaxSize(room.maxBytes());
            rs.setMaxAge(MAX_AGE);
            // Unordered: an ordered stream holds a whole flush segment's events to sort them, memory that
            // grows with the event rate; the window's end is found by the mark's segment instead.
            rs.setOrdered(false);
            for (String e : EVENTS) rs.enable(e).withThreshold(Duration.ofNanos(thresholdNanos)).withStackTrace();
            rs.enable(LockWindowMark.NAME).withoutStackTrace();
            JfrLockStream s = new JfrLockStream(rs, waker, thresholdNanos, stacks);
            s.recording = mine;
            s.room = room;
            rs.onEvent(s::add);
            rs.onFlush(s::flushed);
            rs.onError(t -> s.failure = String.valueOf(t.getMessage()));
            // Our own daemon threads (startAsync's would inherit the caller's kind): a running
            // sampling never keeps the VM from exiting.
            daemon(rs, "Lumivane lock stream", s);
            daemon(waker, "Lumivane lock stream waker", s);
            s.awaitRunning();
            room.watch(rs);
            if (room.stopped() != null) {
                s.close();
                return Outcome.failed(room.stopped());
            }
            return Outcome.ok(s);
        } catch (RuntimeException | java.io.IOException e) {
            room.close();
            if (waker != null) waker.close();
            if (rs != null) rs.close();
            return Outcome.failed("JDK Flight Recorder could not start the lock stream: " + e.getMessage());
        }
    }


    private static void daemon(EventStream stream, String name, JfrLockStream s) {
        Thread t = new Thread(() -> {
            try {
                stream.start();
            } catch (RuntimeException e) {
                if (stream == s.stream) s.failure = String.valueOf(e.getMessage());
            }
        }, name);
        t.setDaemon(true);
        t.start();
    }

    /** Waits (at most a second) until the stream's recording runs, and counts the window from then. */
    private void awaitRunning() {
        long deadline = System.nanoTime() + 1_000_000_000L;
        while (recording != null && recording.getState() != jdk.jfr.RecordingState.RUNNING && System.nanoTime() < deadline) {
            try {
                Thread.sleep(1);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        }
        begun = System.nanoTime();
        begin = Instant.now();
    }

    /**
     * A new stream, its recording named so that JFR.check shows it. A stream
     * has no name of its own: its recording is the one that appeared with it
     * (left unnamed when another appeared at the same time).
     */
    // The recording of the stream created last, handed to its session under this class's lock.
    private static Recording lastCreated;

    private static synchronized RecordingStream created() {
        FlightRecorder fr = FlightRecorder.getFlightRecorder();
        java.util.Set<Long> before = new java.util.HashSet<>();
        for (Recording r : fr.getRecordings()) before.add(r.getId());
        RecordingStream rs = new RecordingStream();
        Recording mine = null;
        int appeared = 0;
        for (Recording r : fr.getRecordings()) {
            if (!before.contains(r.getId()) && r.getState() == jdk.jfr.RecordingState.NEW) {
                mine = r;
                appeared++;
            }
        }
        if (appeared == 1) mine.setName(NAME);
        lastCreated = appeared == 1 ? mine : null;
        return rs;
    }

    /** The report of the events so far (a running session), or up to the window's end (a closed one). */
    Outcome<LockReport> report() {
        Instant e = end;
        long interval = (e == null ? System.nanoTime() : endNanos) - begun;
        String why = stopped();
        if (why != null) return Outcome.failed(why);
        String f = failure;
        if (f != null) return Outcome.failed("the lock stream failed: " + f);
        return Outcome.ok(LockReport.ofStream(interval, thresholdNanos, tally.entries(), begin,
                                              e == null ? Instant.now() : e, complete, stacks, LockTally.MAX_ROWS));
    }

    private long endNanos;
    private boolean complete = true;

    /** Running totals for a page's rates: events and their wait time so far. */
    long events() { return tally.events(); }

    /** The running totals by lock kind and class, read without touching the recording. */
    public RunningLocks running() { return new RunningLocks(begin, tally.byClass()); }

    long totalNanos() { return tally.totalNanos(); }

    /**
     * Closes the window now: commits the window mark, has JFR write out its
     * buffers (a snapshot rotates the repository's chunk) and waits at most
     * {@link #DRAIN_MILLIS} for the stream to read the segment that holds
     * the mark. A stream that cannot keep up is closed anyway and its report
     * says so.
     */
    void endWindow() throws InterruptedException {
        endNanos = System.nanoTime();
        end = Instant.now();
        LockWindowMark m = new LockWindowMark();
        m.window = window;
        m.commit();
        long deadline = System.nanoTime() + DRAIN_MILLIS * 1_000_000L;
        synchronized (markLock) {
            while (!drained) {
                // Again while the mark's segment is not read: a stream woken before the rotation's
                // chunk was visible to it would otherwise sleep until JFR's next flush.
                long left = deadline - System.nanoTime();
                if (left <= 0) break;
                rotateAside();
                markLock.wait(Math.max(1, Math.min(ROTATE_MILLIS, left / 1_000_000L)));
            }
            complete = drained;
        }
    }

    /**
     * Lets the stream catch up shortly before the window ends, so that the
     * drain has only the last moments left to read.
     */
    void catchUp() {
        rotateAside();
    }

    private final java.util.concurrent.atomic.AtomicBoolean rotating = new java.util.concurrent.atomic.AtomicBoolean();

    /**
     * A rotation and a wake on a thread of their own, one at a time: a
     * rotation is a safepoint that a busy VM may take long to reach, and the
     * window's end must not wait for it.
     */
    private void rotateAside() {
        if (!rotating.compareAndSet(false, true)) return;
        Thread t = new Thread(() -> {
            try {
                rotate();
                wake();
            } finally {
                rotating.set(false);
            }
        }, "Lumivane lock stream rotation");
        t.setDaemon(true);
        t.start();
    }

    // Closes the waker (waking the stream) and has a new one ready for the next time.
    private synchronized void wake() {
        // A rotation aside may end after the session closed: no new waker then.
        if (closed) return;
        EventStream old = waker;
        try {
            EventStream next = EventStream.openRepository();
            daemon(next, "Lumivane lock stream waker", this);
            waker = next;
        } catch (java.io.IOException | RuntimeException e) {
            // No new waker: the stream reads at JFR's next flush instead.
        }
        old.close();
    }

    // A snapshot rotates the repository's chunk: JFR writes out every buffer and the stream reads the finished chunk.
    private static void rotate() {
        try {
            FlightRecorder.getFlightRecorder().takeSnapshot().close();
        } catch (RuntimeException e) {
            // Then the stream reads the mark at JFR's next flush, within a second, if the drain allows.
        }
    }

    private void add(RecordedEvent e) {
        String type = e.getEventType().getName();
        if (type.equals(LockWindowMark.NAME)) {
            if (e.getLong("window") == window) {
                synchronized (markLock) {
                    markSeen = true;
                    markLock.notifyAll();
                }
            }
            return;
        }
        Instant until = end;
        long nanos = e.getDuration().toNanos();
        if (nanos < thresholdNanos || e.getEndTime().isBefore(begin) || (until != null && e.getEndTime().isAfter(until))) return;
        ContentionEntry.Kind kind;
        RecordedClass c;
        switch (type) {
            case "jdk.JavaMonitorEnter" -> {
                kind = ContentionEntry.Kind.MONITOR_ENTER;
                c = e.getClass("monitorClass");
            }
            case "jdk.JavaMonitorWait" -> {
                kind = ContentionEntry.Kind.MONITOR_WAIT;
                c = e.getClass("monitorClass");
            }
            case "jdk.ThreadPark" -> {
                c = e.getClass("parkedClass");
                // A park without a blocker object is no lock.
                if (c == null) return;
                kind = c.getName().endsWith("$ConditionObject") ? ContentionEntry.Kind.CONDITION_WAIT
                                                                : ContentionEntry.Kind.LOCK_PARK;
            }
            default -> {
                return;
            }
        }
        String cls = c == null ? "?" : c.getName();
        RecordedThread t = e.getThread();
        String waiter = t == null ? null : t.getJavaName();
        List<RecordedFrame> frames = frames(e.getStackTrace());
        int site = siteIndex(frames);
        String siteText = site < 0 ? null : frameText(frames.get(site));
        if (LockExclusions.excluded(cls, siteText, waiter)) return;
        String holder = null;
        if (kind == ContentionEntry.Kind.MONITOR_ENTER && e.hasField("previousOwner")) {
            RecordedThread h = e.getThread("previousOwner");
            if (h != null) holder = h.getJavaName();
        }
        List<String> stack = null;
        if (stacks && site >= 0) {
            int n = Math.min(frames.size() - site, LockTally.FRAMES_KEPT);
            stack = new ArrayList<>(n);
            for (int i = site; i < site + n; i++) stack.add(frameText(frames.get(i)));
        }
        tally.add(kind, cls, siteText, e.getLong("address"), nanos, t == null ? -1 : t.getJavaThreadId(), waiter, holder, stack);
    }

    // After each segment: the one that held the mark is the last the window needs (the rotation wrote every buffer).
    private void flushed() {
        synchronized (markLock) {
            if (markSeen && !drained) {
                drained = true;
                markLock.notifyAll();
            }
        }
    }

    private static List<RecordedFrame> frames(RecordedStackTrace stack) {
        return stack == null ? List.of() : stack.getFrames();
    }

    /** The first frame outside the lock implementation: where the application takes the lock or waits; -1 if none. */
    static int siteIndex(List<RecordedFrame> frames) {
        for (int i = 0; i < frames.size(); i++) {
            RecordedMethod m = frames.get(i).getMethod();
            if (m == null || m.getType() == null) continue;
            if (!machinery(m.getType().getName(), m.getName())) return i;
        }
        return -1;
    }

    static String frameText(RecordedFrame f) {
        RecordedMethod m = f.getMethod();
        if (m == null || m.getType() == null) return "?";
        int line = f.getLineNumber();
        return m.getType().getName() + "." + m.getName() + (line > 0 ? ":" + line : "");
    }

    static boolean machinery(String cls, String method) {
        return cls.startsWith("java.util.concurrent.locks.") || cls.startsWith("jdk.internal.misc.")
               || (cls.equals("java.lang.Object") && method.startsWith("wait"));
    }

    /** Null while the stream may go on, else why the disk-room watch closed it. */
    String stopped() { return room == null ? null : room.stopped(); }

    /** Closes the streams on a daemon thread of their own. */
    void closeLater() {
        Thread t = new Thread(this::close, "Lumivane lock stream closing");
        t.setDaemon(true);
        t.start();
    }

    private boolean closed;

    @Override public void close() {
        if (room != null) room.close();
        synchronized (this) {
            closed = true;
            waker.close();
        }
        stream.close();
    }
}
