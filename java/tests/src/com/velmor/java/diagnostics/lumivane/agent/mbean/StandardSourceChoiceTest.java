package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.engines.HotSpotDumpFlags;
import com.velmor.java.diagnostics.lumivane.agent.engines.LockSampler;
import com.velmor.java.diagnostics.lumivane.agent.engines.LockTally;
import com.velmor.java.diagnostics.lumivane.agent.engines.RunningLocks;
import com.velmor.java.diagnostics.lumivane.agent.engines.StandardSourcesTest.FakeFlags;
import com.velmor.java.diagnostics.lumivane.agent.engines.StandardSourcesTest.FakeLog;
import com.velmor.java.diagnostics.lumivane.agent.engines.UnifiedLoggingCapture;
import static com.velmor.java.diagnostics.lumivane.agent.engines.StandardSourcesTest.NMT_17;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The facades over stand-ins for the standard VM's sources: which source each chooses, and when. */
class StandardSourceChoiceTest {
    @Test
    void dumpOptionsTakeTheHotSpotFlagsWithoutTheExtension() {
        FakeFlags f = new FakeFlags();
        f.values.put("HeapDumpPath", "/start");
        HotSpotDumpFlags d = new HotSpotDumpFlags(f);
        DumpOptions options = new DumpOptions(() -> null, s -> -1, () -> -1, () -> false, () -> d);
        assertEquals(Source.HOTSPOT_DIAGNOSTIC_MXBEAN, options.source());
        // With vendor extensions the extension keeps priority.
        DumpOptions vendor = new DumpOptions(() -> "system:none", s -> 0, () -> 0, () -> true, () -> d);
        assertEquals(Source.EXTENSION, vendor.source());
        assertEquals("system:none", vendor.query().orThrow());
    }

    @Test
    void memoryCountersChooseTheirSourceOnce() {
        int[] calls = {0};
        MemoryCounters nmt = new MemoryCounters(() -> false, () -> null, () -> {
            calls[0]++;
            return Outcome.ok(NMT_17);
        }, () -> List.of());
        assertEquals(Source.NATIVE_MEMORY_TRACKING, nmt.source());
        assertEquals(Source.NATIVE_MEMORY_TRACKING, nmt.report().orThrow().source());
        assertEquals(2, calls[0]);
        MemoryCounters platform = new MemoryCounters(() -> false, () -> null,
                                                     () -> Outcome.ok("Native memory tracking is not enabled\n"),
                                                     () -> List.of(new MemoryCategory("Heap", 1, 2, 3, -1, -1, -1, -1)));
        MemoryReport r = platform.report().orThrow();
        assertEquals(Source.PLATFORM_MXBEANS, r.source());
        assertEquals(List.of("MAX", "COMMITTED", "USED", "COUNT"), r.counterNames());
        assertTrue(r.note().contains("-XX:NativeMemoryTracking=summary"));
        assertEquals(Source.EXTENSION, new MemoryCounters(() -> true, () -> null, () -> Outcome.ok(NMT_17), null).source());
    }

    @Test
    void verboseGcTakesUnifiedLoggingWithoutTheExtension() throws java.io.IOException {
        FakeLog log = new FakeLog();
        VerboseGC gc = new VerboseGC(() -> false, p -> false, () -> false,
                                     () -> new UnifiedLoggingCapture(log::vmLog, Path.of("/u")));
        Path t = java.nio.file.Files.createTempDirectory("lvgc").toRealPath();
        String one = t.resolve("1.log").toString();
        assertEquals(Source.UNIFIED_LOGGING, gc.source());
        assertEquals("", gc.stop().orThrow());
        assertTrue(gc.start(one).isOk());
        // A new file: made by the agent (0600) and handed to the VM in place.
        assertTrue(java.nio.file.Files.isRegularFile(Path.of(one)));
        assertEquals("a verbose GC capture into " + one + " is already running", gc.start(t.resolve("2.log").toString()).message());
        assertEquals(one, gc.stop().orThrow());
        assertEquals(null, gc.file());
        java.nio.file.Files.delete(Path.of(one));
        java.nio.file.Files.delete(t);
        assertEquals(Source.EXTENSION, new VerboseGC(() -> true, p -> true, () -> true, () -> null).source());
    }

    static final RunningLocks RUNNING = new RunningLocks(java.time.Instant.ofEpochSecond(1_700_000_000),
        List.of(new LockTally.ClassTotal(ContentionEntry.Kind.MONITOR_ENTER, "a.L", 2, 30)));

    /** A sampler that records what it was asked. */
    static final class FakeSampler implements LockSampler {
        final List<String> calls = new ArrayList<>();

        @Override public Outcome<LockReport> sample(long millis, long thresholdNanos) {
            calls.add("sample " + millis + " " + thresholdNanos);
            return Outcome.ok(LockReport.ofRecorder(millis * 1_000_000, thresholdNanos, List.of()));
        }

        @Override public Outcome<Boolean> start(long thresholdNanos) { calls.add("start " + thresholdNanos); return Outcome.ok(true); }

        @Override public Outcome<LockReport> report() { calls.add("report"); return Outcome.failed("none"); }

        @Override public Outcome<Boolean> stop() { calls.add("stop"); return Outcome.ok(true); }

        @Override public RunningLocks running() {
            calls.add("running");
            return RUNNING;
        }
    }

    /** What a scrape reads: the sampler's running totals, never a source picked or a recording started for it. */
    @Test
    void runningTotalsNeitherPickTheSourceNorStartARecording() {
        int[] asked = {0};
        FakeSampler jfr = new FakeSampler();
        Locks l = new Locks(() -> 98, () -> 98, () -> null, () -> false, () -> { asked[0]++; return Outcome.ok(jfr); });
        assertEquals(null, l.running());
        assertEquals(0, asked[0]);
        assertTrue(l.start().isOk());
        assertEquals(RUNNING, l.running());
        assertEquals(List.of("start 0", "running"), jfr.calls);

        // The lock monitor extension keeps no running totals by class.
        Locks extension = new Locks(() -> 0, () -> 0, () -> "x", () -> true, () -> Outcome.ok(jfr));
        assertTrue(extension.start().isOk());
        assertEquals(null, extension.running());
    }

    @Test
    void locksFallBackToTheRecorderOnceTheLockMonitorIsMissing() {
        List<String> library = new ArrayList<>();
        FakeSampler jfr = new FakeSampler();
        Locks l = new Locks(() -> { library.add("start"); return 98; }, () -> { library.add("stop"); return 98; },
                            () -> { library.add("report"); return null; }, () -> true, () -> Outcome.ok(jfr));
        l.threshold(5);
        assertEquals(Source.EXTENSION, l.source());
        assertEquals(Source.JFR, l.sample(10).orThrow().source());
        assertEquals(Source.JFR, l.source());
        assertTrue(l.start().isOk());
        assertEquals(List.of("start"), library);
        assertEquals(List.of("sample 10 5", "start 5"), jfr.calls);

        // Without any vendor extension the library is never asked.
        List<String> none = new ArrayList<>();
        Locks standard = new Locks(() -> { none.add("start"); return 0; }, () -> 0, () -> null, () -> false,
                                   () -> Outcome.ok(new FakeSampler()));
        assertEquals(Source.JFR, standard.sample(1, 0).orThrow().source());
        assertEquals(List.of(), none);

        Locks missing = new Locks(() -> 98, () -> 98, () -> null, () -> false,
                                  () -> new Outcome.NotOffered<>("lock statistics are not offered by this VM (no jdk.jfr)"));
        assertEquals(Source.NONE, missing.source());
        assertEquals("lock statistics are not offered by this VM (no jdk.jfr)", missing.sample(1).message());
        assertEquals(Outcome.Status.NOT_OFFERED, missing.start().status());
    }

    @Test
    void aThresholdIsRefusedByTheLockMonitor() {
        List<String> calls = new ArrayList<>();
        Locks l = new Locks(() -> { calls.add("start"); return 0; }, () -> { calls.add("stop"); return 0; }, () -> "x");
        Outcome<LockReport> o = l.sample(0, 1_000);
        assertEquals(Outcome.Status.FAILED, o.status());
        assertEquals(List.of("start", "stop"), calls);
    }
}
