package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.time.Instant;
import java.util.List;
import java.util.concurrent.TimeUnit;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedClass;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordedFrame;
import jdk.jfr.consumer.RecordedStackTrace;
import jdk.jfr.consumer.RecordedThread;
import jdk.jfr.consumer.RecordingFile;

/**
 * Lock contention from JDK Flight Recorder inside this VM: a recording of
 * jdk.JavaMonitorEnter, jdk.JavaMonitorWait and jdk.ThreadPark with stack
 * traces, named "Lumivane lock sampling" (so that JFR.check shows it while it
 * runs), read back from a dump into a temporary file that is deleted at once.
 *
 * JFR applies the lowest threshold of all running recordings to each event
 * and shares its chunks between recordings, so the events are filtered here
 * by this recording's own threshold and time span.
 */
public final class JfrLockSampler implements LockSampler {
    static final String NAME = "Lumivane lock sampling";
    static final List<String> EVENTS = List.of("jdk.JavaMonitorEnter", "jdk.JavaMonitorWait", "jdk.ThreadPark");
    /** Disk the recording may use before JFR drops its oldest data, at most (less where the disk has less room). */
    static final long MAX_BYTES = 256L << 20;
    static final String WHAT = "the lock recording";

    private Session shared;
    private Outcome<LockReport> last;

    private JfrLockSampler() {}

    /** The recorder, or why this VM cannot give it. */
    public static Outcome<LockSampler> ofPlatform() {
        if (ModuleLayer.boot().findModule("jdk.jfr").isEmpty()) {
            return new Outcome.NotOffered<>(Feature.LOCK_STATISTICS.notOffered() + " (it has no jdk.jfr module)");
        }
        return available();
    }

    // Only reached with the jdk.jfr module present.
    private static Outcome<LockSampler> available() {
        try {
            if (!FlightRecorder.isAvailable()) {
                return new Outcome.NotOffered<>(Feature.LOCK_STATISTICS.notOffered()
                                                + " (JDK Flight Recorder is not available in it)");
            }
        } catch (RuntimeException | LinkageError e) {
            return Outcome.failed("JDK Flight Recorder is not usable in this VM: " + e);
        }
        return Outcome.ok(new JfrLockSampler());
    }

    /** One recording and the moment it started. */
    private static final class Session {
        final Recording recording;
        final Instant begin;
        final long begun;
        final long thresholdNanos;
        final JfrRoom room;

        Session(Recording recording, JfrRoom room, Instant begin, long thresholdNanos) {
            this.recording = recording;
            this.room = room;
            this.begin = begin;
            this.begun = System.nanoTime();
            this.thresholdNanos = thresholdNanos;
        }
    }

    private static Outcome<Session> open(long thresholdNanos) {
        // The report is read from a dump into the VM's temporary folder.
        Outcome<JfrRoom> planned = JfrRoom.plan(WHAT, MAX_BYTES, Path.of(System.getProperty("java.io.tmpdir", "/tmp")));
        if (!planned.isOk()) return planned.map(x -> null);
        JfrRoom room = planned.orThrow();
        Recording r = null;
        try {
            r = new Recording();
            r.setName(NAME);
            r.setToDisk(true);
            r.setMaxSize(room.maxBytes());
            for (String e : EVENTS) r.enable(e).withThreshold(Duration.ofNanos(thresholdNanos)).withStackTrace();
            Instant begin = Instant.now();
            r.start();
            room.watch(r);
            if (room.stopped() != null) return Outcome.failed(room.stopped());
            return Outcome.ok(new Session(r, room, begin, thresholdNanos));
        } catch (RuntimeException e) {
            room.close();
            if (r != null) r.close();
            return Outcome.failed("JDK Flight Recorder could not start the lock recording: " + e.getMessage());
        }
    }

    private static Outcome<LockReport> read(Session s) {
        Instant end = Instant.now();
        long interval = System.nanoTime() - s.begun;
        if (s.room.stopped() != null) return Outcome.failed(s.room.stopped());
        Outcome<Boolean> copy = s.room.roomForCopy(s.recording.getSize());
        if (!copy.isOk()) return copy.map(x -> null);
        Path file = null;
        try {
            file = Files.createTempFile("lumivane-locks-", ".jfr");
            s.recording.dump(file);
            LockContention sum = new LockContention();
            try (RecordingFile in = new RecordingFile(file)) {
                while (in.hasMoreEvents()) add(sum, in.readEvent(), s, end);
            }
            return Outcome.ok(LockReport.ofRecorder(interval, s.thresholdNanos, sum.entries()));
        } catch (IOException | RuntimeException e) {
            return Outcome.failed("the lock recording could not be read: " + e.getMessage());
        } finally {
            if (file != null) {
                try {
                    Files.deleteIfExists(file);
                } catch (IOException ignored) {
                    // a temporary file; nothing else to do about it
                }
            }
        }
    }

    private static void add(LockContention sum, RecordedEvent e, Session s, Instant end) {
        String type = e.getEventType().getName();
        if (!EVENTS.contains(type)) return;
        long nanos = e.getDuration().toNanos();
        if (nanos < s.thresholdNanos || e.getEndTime().isBefore(s.begin) || e.getStartTime().isAfter(end)) return;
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
            default -> {
                c = e.getClass("parkedClass");
                // A park without a blocker object is no lock.
                if (c == null) return;
                kind = c.getName().endsWith("$ConditionObject") ? ContentionEntry.Kind.CONDITION_WAIT
                                                                : ContentionEntry.Kind.LOCK_PARK;
            }
        }
        RecordedThread t = e.getThread();
        long thread = t == null ? -1 : t.getJavaThreadId();
        sum.add(kind, c == null ? "?" : c.getName(), e.getLong("address"), nanos, thread, waitingFrame(e.getStackTrace()));
    }

    /** The first frame outside the lock machinery: where the application asked to wait. */
    static String waitingFrame(RecordedStackTrace stack) {
        if (stack == null) return null;
        for (RecordedFrame f : stack.getFrames()) {
            if (f.getMethod() == null || f.getMethod().getType() == null) continue;
            String cls = f.getMethod().getType().getName();
            String m = f.getMethod().getName();
            if (machinery(cls, m)) continue;
            int line = f.getLineNumber();
            return cls + "." + m + (line > 0 ? ":" + line : "");
        }
        return null;
    }

    static boolean machinery(String cls, String method) {
        return cls.startsWith("java.util.concurrent.locks.") || cls.startsWith("jdk.internal.misc.")
               || (cls.equals("java.lang.Object") && method.startsWith("wait"));
    }

    @Override public Outcome<LockReport> sample(long millis, long thresholdNanos) throws InterruptedException {
        Outcome<Session> o = open(thresholdNanos);
        if (!o.isOk()) return o.map(s -> null);
        Session s = o.orThrow();
        try {
            sleepWhileRecording(s, millis);
            if (s.room.stopped() != null) return Outcome.failed(s.room.stopped());
            s.recording.stop();
            return read(s);
        } catch (IllegalStateException e) {
            String why = s.room.stopped();
            return Outcome.failed(why != null ? why : "the lock recording ended early: " + e.getMessage());
        } finally {
            s.room.close();
            s.recording.close();
        }
    }

    // Ends early when the disk room watch has closed the recording.
    private static void sleepWhileRecording(Session s, long millis) throws InterruptedException {
        long end = System.nanoTime() + Math.max(0, millis) * 1_000_000L;
        for (long left; (left = end - System.nanoTime()) > 0 && s.room.stopped() == null; ) {
            Thread.sleep(Math.min(TimeUnit.NANOSECONDS.toMillis(left) + 1, 100));
        }
    }

    @Override public synchronized Outcome<Boolean> start(long thresholdNanos) {
        closeShared();
        last = null;
        Outcome<Session> o = open(thresholdNanos);
        if (!o.isOk()) return o.map(s -> null);
        shared = o.orThrow();
        return Outcome.ok(Boolean.TRUE);
    }

    @Override public synchronized Outcome<LockReport> report() {
        if (shared != null) return read(shared);
        if (last != null) return last;
        return Outcome.failed("no lock sampling has run (start the lock monitor first)");
    }

    /** Keeps what the session saw (a report after the stop answers it) and closes its recording. */
    @Override public synchronized Outcome<Boolean> stop() {
        if (shared != null) {
            try {
                shared.recording.stop();
            } catch (IllegalStateException alreadyStopped) {
                // JFR ended it (the VM is going down): read what it holds
            }
            last = read(shared);
            closeShared();
        }
        return Outcome.ok(Boolean.TRUE);
    }

    private void closeShared() {
        if (shared != null) {
            shared.room.close();
            shared.recording.close();
        }
        shared = null;
    }
}
