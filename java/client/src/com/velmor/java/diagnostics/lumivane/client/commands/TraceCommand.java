package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import com.velmor.java.diagnostics.lumivane.agent.wire.TraceStreamReader;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.ValueChecks;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.OutputFile;
import com.velmor.java.diagnostics.lumivane.client.output.Progress;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * {@code lumivane PID trace --seconds N --out FILE}: collects the VM's trace
 * stream for N seconds. The file holds an "LVTM" record with the VM's trace
 * metadata (laid out like the library's records: magic, big-endian 64-bit
 * length, the block), then the drained "LVTB"/"LVDB" records as the library
 * hands them over. {@link OutputFile} writes it: a failed run leaves no partial
 * file, and only a new file or a regular one is ever written.
 *
 * A VM without the trace stream records with JDK Flight Recorder instead: the
 * recording lives in the target with its duration, and the agent there puts
 * the complete file at the path (in the VM's own file system) on its own,
 * also when this client is interrupted after the start.
 */
public final class TraceCommand implements Action<Invocation> {
    static final int DRAIN_BYTES = 1 << 20;

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("trace", new TraceCommand(),
                                    "collect the VM's trace data for some seconds into a file")
            .option(Option.integer("--seconds", "N", "how long to collect").required().atLeast(1))
            .option(Option.text("--out", "FILE", "file to write").required().checked(ValueChecks.OUTPUT_PATH))
            .option(Option.text("--settings", "NAME",
                                "JDK Flight Recorder's settings: default (the default) or profile (more detail)"));
    }

    // One run's values (the instance in the command line's description has none).
    private Invocation root;
    private int seconds;
    private Path out;
    private String settings;

    @Override public void run(Invocation root, Values v) {
        TraceCommand run = new TraceCommand();
        run.root = root;
        run.seconds = v.integer("--seconds");
        run.out = Path.of(v.text("--out"));
        run.settings = v.text("--settings");
        run.trace();
    }

    private void trace() {
        Deadline.allow(seconds + JFR_GRACE_SECONDS);
        // A VM in our file system: refused here before anything is attached. A VM in a
        // container has its own; there the agent checks the path, as it does for every JFR recording.
        boolean ownFiles = !ContainerView.of(Target.parsePid(root.pid)).inContainer();
        OutputFile checked = ownFiles ? OutputFile.of(out) : null;
        try (Target t = root.target()) {
            // Without the extension's stream, JFR; a VM without it either says why.
            if (!t.agent.getTraceSource().equals("EXTENSION")) {
                record(t, checked != null ? checked.path : out.toAbsolutePath().normalize());
                return;
            }
            // The client writes the file itself, in its own file system.
            OutputFile file = checked != null ? checked : OutputFile.of(out);
            if (settings != null) throw new CliException(Exit.USAGE, "--settings applies to JDK Flight Recorder recordings only");
            t.agent.startTrace();
            byte[] metadata = t.agent.traceMetadata();
            long[] counts = new long[3];
            file.write(os -> {
                os.write(record("LVTM", metadata));
                try {
                    Progress.standard().run("collecting trace data of VM " + t.pid + " for " + seconds + " s", () -> {
                        collect(t, os, counts);
                        return null;
                    });
                } catch (UncheckedIOException e) {
                    throw e.getCause();  // the file, not the VM: said below
                }
            });
            Out o = root.out();
            if (o.json) {
                o.json(Out.object("pid", t.pid, "source", "EXTENSION", "file", file.path.toString(), "metadataBytes", metadata.length,
                                  "records", counts[0], "traceBytes", counts[1], "dropped", counts[2]));
            } else {
                o.line("wrote " + counts[0] + " trace records (" + Units.bytes(counts[1]) + " of trace data, "
                       + counts[2] + " deliveries lost) and " + metadata.length + " bytes of metadata from VM "
                       + t.pid + " to " + file.path);
            }
        } catch (IOException e) {
            throw new CliException(Exit.FAILED, "cannot write " + out.toAbsolutePath().normalize() + ": " + e.getMessage(), e);
        }
    }

    /** Time allowed beyond the recording for JFR to write the file. */
    static final int JFR_GRACE_SECONDS = 60;
    static final String JFR_HINT = "a JFR recording: open it with `jfr print` or JDK Mission Control";

    private void record(Target t, Path file) {
        String name = settings == null ? "default" : settings;
        long id = t.agent.startTraceRecording(file.toString(), seconds, name);
        String state = Progress.standard().run("recording VM " + t.pid + " with JDK Flight Recorder for " + seconds + " s",
                                               () -> awaitRecording(t, id));
        // The agent answers "DONE BYTES" once the file is in place (in the VM's own file system), or "FAILED REASON".
        if (state.startsWith("FAILED ")) throw new CliException(Exit.FAILED, "the target VM wrote no recording into " + file + ": "
                                                                               + Terminal.text(state.substring(7)));
        if (!state.startsWith("DONE")) throw new CliException(Exit.FAILED, "the recording into " + file + " did not end: " + state);
        long size;
        try {
            size = state.startsWith("DONE ") ? Long.parseLong(state.substring(5)) : Files.size(file);
        } catch (IOException | NumberFormatException e) {
            throw new CliException(Exit.FAILED, "the target VM wrote no recording into " + file + ": " + e.getMessage(), e);
        }
        Out o = root.out();
        if (o.json) {
            o.json(Out.object("pid", t.pid, "source", "JFR", "file", file.toString(), "seconds", seconds, "settings", name,
                              "bytes", size));
        } else {
            o.line("wrote " + seconds + " s of JDK Flight Recorder data (" + name + " settings, " + Units.bytes(size)
                   + ") from VM " + t.pid + " to " + file);
            o.line(JFR_HINT);
        }
    }

    private String awaitRecording(Target t, long id) {
        long deadline = System.nanoTime() + (seconds + JFR_GRACE_SECONDS) * 1_000_000_000L;
        try {
            // Asked every half second: the agent may end the recording early (the disk runs low).
            String state = t.agent.traceRecordingState(id);
            while (state.equals("RUNNING") && System.nanoTime() < deadline) {
                Thread.sleep(500);
                state = t.agent.traceRecordingState(id);
            }
            return state;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "interrupted (the target VM goes on and writes the file when the time is up)";
        }
    }

    private void collect(Target t, OutputStream os, long[] counts) {
        long deadline = System.nanoTime() + seconds * 1_000_000_000L;
        try {
            while (System.nanoTime() < deadline) {
                if (drain(t, os, counts) == 0) Thread.sleep(100);
            }
            t.agent.flushTrace();
            for (int i = 0; i < 1000 && drain(t, os, counts) > 0; i++) {
                // the queue is empty once a drain hands over nothing
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static int drain(Target t, OutputStream os, long[] counts) throws IOException {
        byte[] b = t.agent.drainTrace(DRAIN_BYTES);
        if (b.length == 0) return 0;
        List<TraceStreamReader.Record> records = TraceStreamReader.parse(b);
        for (TraceStreamReader.Record r : records) {
            if (r.type() == TraceStreamReader.Type.TRACE) {
                counts[0]++;
                counts[1] += r.payload().length;
            }
        }
        counts[2] += TraceStreamReader.droppedCount(records);
        os.write(b);
        return b.length;
    }

    static byte[] record(String magic, byte[] payload) {
        ByteBuffer b = ByteBuffer.allocate(12 + payload.length);
        b.put(magic.getBytes(java.nio.charset.StandardCharsets.US_ASCII)).putLong(payload.length).put(payload);
        return b.array();
    }
}
