package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.io.IOException;
import java.nio.file.Path;
import java.text.ParseException;
import java.time.Duration;
import java.util.List;
import jdk.jfr.Configuration;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import jdk.jfr.RecordingState;

/**
 * Trace recordings from JDK Flight Recorder: a recording named "Lumivane
 * trace" with the JDK's "default" or "profile" settings, a duration and the
 * file as destination. JFR stops it when the time is up, writes the file and
 * closes it; a VM that exits first writes it on the way out.
 */
public final class JfrTraceRecorder implements TraceRecorder {
    static final String NAME = "Lumivane trace";
    static final List<String> SETTINGS = List.of("default", "profile");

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
        if (file == null || !Path.of(file).isAbsolute()) return Outcome.failed("the trace file must be an absolute path: " + file);
        if (seconds <= 0) return Outcome.failed("a trace recording needs at least one second");
        String name = settings == null || settings.isEmpty() ? "default" : settings;
        if (!SETTINGS.contains(name)) {
            return Outcome.failed("unknown recording settings " + name + "; valid: " + String.join(", ", SETTINGS));
        }
        Recording r = null;
        try {
            r = new Recording(Configuration.getConfiguration(name));
            r.setName(NAME);
            r.setToDisk(true);
            r.setDestination(Path.of(file));
            r.setDuration(Duration.ofSeconds(seconds));
            r.start();
            return Outcome.ok(r.getId());
        } catch (IOException | ParseException | RuntimeException e) {
            if (r != null) r.close();
            return Outcome.failed("JDK Flight Recorder could not record into " + file + ": " + e.getMessage());
        }
    }

    @Override public String state(long id) {
        for (Recording r : FlightRecorder.getFlightRecorder().getRecordings()) {
            if (r.getId() != id) continue;
            RecordingState s = r.getState();
            return s == RecordingState.NEW || s == RecordingState.DELAYED || s == RecordingState.RUNNING ? "RUNNING" : "DONE";
        }
        return "DONE";
    }
}
