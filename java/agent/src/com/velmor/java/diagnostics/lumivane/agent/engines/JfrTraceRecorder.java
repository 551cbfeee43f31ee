package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.io.IOException;
import java.text.ParseException;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import jdk.jfr.Configuration;
import jdk.jfr.FlightRecorder;
import jdk.jfr.FlightRecorderListener;
import jdk.jfr.Recording;
import jdk.jfr.RecordingState;

/**
 * Trace recordings from JDK Flight Recorder: a recording named "Lumivane
 * trace" with the JDK's "default" or "profile" settings and a duration. JFR
 * stops it when the time is up and writes it into a file staged by
 * {@link VmOutputFile} (0600, in a private folder beside the path), which is
 * then renamed over the path: the path holds the old file or the whole
 * recording, also when the client is gone. {@link JfrRoom} bounds its size
 * and closes it, leaving no file, when the disk runs low.
 */
public final class JfrTraceRecorder implements TraceRecorder {
    static final String NAME = "Lumivane trace";
    static final List<String> SETTINGS = List.of("default", "profile");
    static final String WHAT = "the trace recording";
    /** The most a trace keeps on disk (less where the disk has less room); beyond it JFR drops the oldest chunks. */
    static final long MAX_BYTES = 512L << 20;

    private JfrTraceRecorder() {}

    /** The recorder, or why this VM has none. */
    public static Outcome<TraceRecorder> ofPlatform() {
        if (ModuleLayer.boot().findModule("jdk.jfr").isEmpty()) {
            return new Outcome.NotOffered<>(Feature.TRACE.notOffered() + " (it has no jdk.jfr module)");
        }
        return available();
    }

    private static Outcome<TraceRecorder> available() {
        try {
            if (!FlightRecorder.isAvailable()) {
                return new Outcome.NotOffered<>(Feature.TRACE.notOffered() + " (JDK Flight Recorder is not available in it)");
            }
        } catch (RuntimeException | LinkageError e) {
            return Outcome.failed("JDK Flight Recorder is not usable in this VM: " + e);
        }
        return Outcome.ok(new JfrTraceRecorder());
    }

    @Override public Outcome<Long> start(String file, long seconds, String settings) {
        if (seconds <= 0) return Outcome.failed("a trace recording needs at least one second");
        String name = settings == null || settings.isEmpty() ? "default" : settings;
        if (!SETTINGS.contains(name)) {
            return Outcome.failed("unknown recording settings " + name + "; valid: " + String.join(", ", SETTINGS));
        }
        Outcome<VmOutputFile> staged = VmOutputFile.staged("the trace file", file);
        if (!staged.isOk()) return staged.map(x -> null);
        VmOutputFile out = staged.orThrow();
        // JFR copies the recording from its repository into the destination when it stops.
        Outcome<JfrRoom> planned = JfrRoom.plan(WHAT, MAX_BYTES, out.path.getParent());
        if (!planned.isOk()) {
            out.abandon();
            return planned.map(x -> null);
        }
        JfrRoom room = planned.orThrow();
        Recording r = null;
        try {
            r = new Recording(Configuration.getConfiguration(name));
            r.setName(NAME);
            r.setToDisk(true);
            r.setMaxSize(room.maxBytes());
            r.setDestination(out.vmFile);
            r.setDuration(Duration.ofSeconds(seconds));
            Pending p = new Pending(out, room);
            Completion.listen();
            PENDING.put(r.getId(), p);
            r.start();
            room.watch(r);
            return Outcome.ok(r.getId());
        } catch (IOException | ParseException | RuntimeException e) {
            room.close();
            if (r != null) {
                PENDING.remove(r.getId());
                r.close();
            }
            out.abandon();
            return Outcome.failed("JDK Flight Recorder could not record into " + file + ": " + e.getMessage());
        }
    }

    /**
     * "RUNNING" until the file is in place, then "DONE BYTES", or "FAILED
     * REASON" when no file was written; "DONE" for a recording this agent
     * does not know (gone).
     */
    @Override public String state(long id) {
        String result = RESULTS.get(id);
        if (result != null) return result;
        if (PENDING.containsKey(id)) return "RUNNING";
        for (Recording r : FlightRecorder.getFlightRecorder().getRecordings()) {
            if (r.getId() != id) continue;
            RecordingState s = r.getState();
            return s == RecordingState.NEW || s == RecordingState.DELAYED || s == RecordingState.RUNNING ? "RUNNING" : "DONE";
        }
        return "DONE";
    }

    /** A recording of ours on its way to its file. */
    private record Pending(VmOutputFile out, JfrRoom room) {}

    private static final Map<Long, Pending> PENDING = new ConcurrentHashMap<>();
    // Small texts, kept for the clients that ask later; one per trace run.
    private static final Map<Long, String> RESULTS = new ConcurrentHashMap<>();
    /**
     * Puts each recording of ours in place once JFR has written it. A class
     * of its own, loaded only once a recording starts: a VM without jdk.jfr
     * must be able to load the recorder to hear that it has none.
     */
    private static final class Completion implements FlightRecorderListener {
        private static boolean listening;

        static synchronized void listen() {
            if (listening) return;
            FlightRecorder.addListener(new Completion());
            listening = true;
        }

        @Override public void recordingStateChanged(Recording r) {
            RecordingState s = r.getState();
            if (s != RecordingState.STOPPED && s != RecordingState.CLOSED) return;
            Pending p = PENDING.remove(r.getId());
            if (p != null) finish(r.getId(), p);
        }
    }

    // JFR has written the destination (it notifies STOPPED after the copy) or closed the recording without it.
    private static void finish(long id, Pending p) {
        p.room().close();
        String why = p.room().stopped();
        if (why != null) {
            p.out().abandon();
            RESULTS.put(id, "FAILED " + why);
            return;
        }
        Outcome<Long> put = p.out().commit();
        RESULTS.put(id, put.isOk() ? "DONE " + put.orThrow() : "FAILED " + put.message());
    }
}
