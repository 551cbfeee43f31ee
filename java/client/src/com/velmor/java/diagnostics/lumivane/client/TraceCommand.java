package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceStreamReader;
import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParentCommand;

/**
 * {@code lumivane PID trace --seconds N --out FILE}: collects the VM's trace
 * stream for N seconds. The file holds an "LVTM" record with the VM's trace
 * metadata (laid out like the library's records: magic, big-endian 64-bit
 * length, the block), then the drained "LVTB"/"LVDB" records as the library
 * hands them over. {@link OutputFile} writes it: a failed run leaves no partial
 * file, and only a new file or a regular one is ever written.
 */
@Command(name = "trace", description = "collect the VM's trace data for some seconds into a file")
final class TraceCommand implements Runnable {
    static final int DRAIN_BYTES = 1 << 20;

    @ParentCommand LumivaneCommand root;

    @Option(names = "--seconds", required = true, paramLabel = "N", description = "how long to collect")
    int seconds;

    @Option(names = "--out", required = true, paramLabel = "FILE", description = "file to write")
    Path out;

    @Override public void run() {
        if (seconds <= 0) throw new CliException(Exit.USAGE, "--seconds must be at least 1");
        Deadline.allow(seconds);
        OutputFile file = OutputFile.of(out);
        try (Target t = root.target()) {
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
                o.json(Out.object("pid", t.pid, "file", file.path.toString(), "metadataBytes", metadata.length,
                                  "records", counts[0], "traceBytes", counts[1], "dropped", counts[2]));
            } else {
                o.line("wrote " + counts[0] + " trace records (" + Units.bytes(counts[1]) + " of trace data, "
                       + counts[2] + " deliveries lost) and " + metadata.length + " bytes of metadata from VM "
                       + t.pid + " to " + file.path);
            }
        } catch (IOException e) {
            throw new CliException(Exit.FAILED, "cannot write " + file.path + ": " + e.getMessage(), e);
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
