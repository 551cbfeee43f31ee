package lvtest.trace;

import com.velmor.java.diagnostics.lumivane.agent.wire.TraceStreamReader;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import lvtest.JvmRun;

/**
 * The trace stream and verbose GC natives on HotSpot, which offers none of
 * the VM extensions they use: every call gives its empty answer and the VM
 * is never asked; and the Java reader of drained arrays.
 */
public final class TraceJvmTest {
    private TraceJvmTest() {}

    static final String DRAIN_GET = "lumivane: getTraceBuffers unable to enter raw monitor to get buffers.";
    static final String DRAIN_QUEUE = "lumivane: getTraceBuffers unable to enter raw monitor to queue buffers.";

    static List<String> opts(String... o) {
        List<String> l = new ArrayList<>(Arrays.asList(o));
        l.add("-Dlv.lib=" + JvmRun.lib());
        return l;
    }

    static void traceStream(JvmRun.Result r, String how) {
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.outLines().equals(List.of("available=false", "start=false", "metadata=null", "drain=0 bytes, 0 records")),
                "empty answers " + how);
        List<String> trace = new ArrayList<>();
        for (String l : r.agentLines()) {
            if (l.contains("trace") || l.contains("Trace") || l.contains("counting")) trace.add(l);
        }
        r.check(trace.equals(List.of(DRAIN_GET, DRAIN_QUEUE)), "only the drain reports the missing monitor " + how);
    }

    static void traceStreamWithAgentPath() {
        // The counting option needs the subscription extension: no counting, no statistics.
        JvmRun.Result r = JvmRun.run(opts(JvmRun.agentPath("countDroppedBuffers")), "lvtest.trace.TraceStreamFixture");
        traceStream(r, "with -agentpath");
    }

    static void traceStreamWithSystemLoad() {
        JvmRun.Result r = JvmRun.run(opts(), "lvtest.trace.TraceStreamFixture", "load");
        traceStream(r, "with System.load");
    }

    static void controlWithoutLibrary() {
        JvmRun.Result r = JvmRun.run(opts(), "lvtest.trace.TraceStreamFixture");
        r.check(r.exit != 0 && r.err.contains("UnsatisfiedLinkError"), "without the library the natives are missing");
    }

    static void verboseGC() throws Exception {
        File dir = Files.createTempDirectory("lv_vgc").toFile();
        File file = new File(dir, "gc.log");
        try {
            JvmRun.Result r = JvmRun.run(opts(JvmRun.agentPath(null)), "lvtest.trace.VerboseGCFixture", file.getPath());
            r.assertExit(0).assertNoJniWarnings();
            r.check(r.outLines().equals(List.of("available=false", "register=false", "registerNull=false",
                                                "deregister=false", "fileCreated=false")),
                    "verbose GC refused without the extension");
            for (String l : r.agentLines()) r.check(!l.contains("verbose"), "no verbose GC diagnostics: " + l);
        } finally {
            file.delete();
            dir.delete();
        }
    }

    static byte[] bytes(int... b) {
        byte[] r = new byte[b.length];
        for (int i = 0; i < b.length; i++) r[i] = (byte) b[i];
        return r;
    }

    static void readerSplitsRecords() {
        byte[] drained = bytes('L', 'V', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 1, 2,
                               'L', 'V', 'T', 'B', 0, 0, 0, 0, 0, 0, 0, 3, 7, 8, 9,
                               'L', 'V', 'T', 'B', 0, 0, 0, 0, 0, 0, 0, 0);
        List<TraceStreamReader.Record> r = TraceStreamReader.parse(drained);
        JvmRun.check(r.size() == 3, "three records: " + r);
        JvmRun.check(r.get(0).type() == TraceStreamReader.Type.DROPPED && r.get(0).droppedCount() == 258, "drop count");
        JvmRun.check(r.get(1).type() == TraceStreamReader.Type.TRACE
                     && Arrays.equals(r.get(1).payload(), bytes(7, 8, 9)) && r.get(1).droppedCount() == 0, "payload");
        JvmRun.check(r.get(2).payload().length == 0, "empty payload");
        JvmRun.check(TraceStreamReader.droppedCount(r) == 258, "sum of drops");
        JvmRun.check(TraceStreamReader.parse(new byte[0]).isEmpty() && TraceStreamReader.parse(null).isEmpty(), "empty");
        byte[] big = bytes('L', 'V', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff);
        JvmRun.check(TraceStreamReader.parse(big).get(0).droppedCount() == -1, "count is the raw 32 bits");
        byte[][] malformed = {
            bytes('L', 'V', 'T', 'B', 0, 0, 0),                                   // short header
            bytes('L', 'V', 'T', 'B', 0, 0, 0, 0, 0, 0, 0, 5, 1, 2),              // payload cut
            bytes('L', 'V', 'T', 'B', 0x80, 0, 0, 0, 0, 0, 0, 0),                 // negative length
            bytes('X', 'V', 'T', 'B', 0, 0, 0, 0, 0, 0, 0, 0),                    // magic
            bytes('L', 'V', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3),           // drop record of 3
        };
        for (byte[] m : malformed) {
            boolean refused = false;
            try {
                TraceStreamReader.parse(m);
            } catch (IllegalArgumentException expected) {
                refused = true;
            }
            JvmRun.check(refused, "malformed array refused: " + Arrays.toString(m));
        }
    }

    public static void main(String[] args) throws Exception {
        new JvmRun.Cases()
            .add("reader_splits_records", TraceJvmTest::readerSplitsRecords)
            .add("trace_stream_with_agent_path", TraceJvmTest::traceStreamWithAgentPath)
            .add("trace_stream_with_system_load", TraceJvmTest::traceStreamWithSystemLoad)
            .add("control_without_library", TraceJvmTest::controlWithoutLibrary)
            .add("verbose_gc", TraceJvmTest::verboseGC)
            .run();
    }
}
