package com.velmor.java.diagnostics.lumivane.agent.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

/** The standard VM's sources over stand-ins for the VM: what each reads, refuses and leaves behind. */
class StandardSourcesTest {
    /** Flags in a map; a name in refuse makes the "VM" refuse it. */
    static final class FakeFlags implements HotSpotDumpFlags.Flags {
        final Map<String, String> values = new LinkedHashMap<>();
        final List<String> refuse = new ArrayList<>();

        FakeFlags() {
            values.put("HeapDumpOnOutOfMemoryError", "false");
            values.put("HeapDumpPath", "");
            values.put("HeapDumpBeforeFullGC", "false");
            values.put("HeapDumpAfterFullGC", "false");
        }

        @Override public String get(String name) { return values.get(name); }

        @Override public void set(String name, String value) {
            if (refuse.contains(name)) throw new IllegalArgumentException("not now");
            values.put(name, value);
        }
    }

    @Test
    void dumpFlagsChangeAllOrNothing() {
        String valid = "; nothing was changed; valid: HeapDumpOnOutOfMemoryError=true|false, HeapDumpPath=PATH,"
                       + " HeapDumpBeforeFullGC=true|false, HeapDumpAfterFullGC=true|false";
        String[][] refused = {
            {"HeapDumpPath=/d,HeapDumpGzipLevel=1", "unknown dump option HeapDumpGzipLevel" + valid},  // absent in this VM
            {"HeapDumpPath=/d,HeapDumpAfterFullGC=maybe", "bad value \"maybe\" for HeapDumpAfterFullGC" + valid},
            {"", "no dump option given" + valid},
            {"HeapDumpPath=/d,", "\"\" is not Flag=value" + valid},
            {"=true", "\"=true\" is not Flag=value" + valid},
        };
        for (String[] r : refused) {
            FakeFlags f = new FakeFlags();
            Map<String, String> before = new LinkedHashMap<>(f.values);
            Outcome<String> o = new HotSpotDumpFlags(f).set(r[0]);
            assertEquals(r[1], o.message(), r[0]);
            assertEquals(before, f.values, r[0]);
        }
        // The VM refuses the second item: the first is put back.
        FakeFlags f = new FakeFlags();
        f.refuse.add("HeapDumpPath");
        Outcome<String> o = new HotSpotDumpFlags(f).set("HeapDumpOnOutOfMemoryError=true,HeapDumpPath=/d");
        assertEquals("the VM refused HeapDumpPath=/d (not now); nothing was changed", o.message());
        assertEquals("false", f.values.get("HeapDumpOnOutOfMemoryError"));
    }

    @Test
    void dumpFlagsResetToTheirValuesAtStart() {
        FakeFlags f = new FakeFlags();
        f.values.put("HeapDumpPath", "/start");
        HotSpotDumpFlags d = new HotSpotDumpFlags(f);
        assertTrue(d.set(" HeapDumpPath = /later , HeapDumpBeforeFullGC=true").isOk());
        assertEquals("HeapDumpOnOutOfMemoryError=false\nHeapDumpPath=/later\nHeapDumpBeforeFullGC=true\nHeapDumpAfterFullGC=false",
                     d.query());
        assertEquals("HeapDumpOnOutOfMemoryError=false\nHeapDumpPath=/start\nHeapDumpBeforeFullGC=false\nHeapDumpAfterFullGC=false",
                     d.reset().orThrow());
        DumpOptions options = new DumpOptions(() -> null, s -> -1, () -> -1, () -> false, () -> d);
        assertEquals(Source.HOTSPOT_DIAGNOSTIC_MXBEAN, options.source());
        // With vendor extensions the extension keeps priority.
        DumpOptions vendor = new DumpOptions(() -> "system:none", s -> 0, () -> 0, () -> true, () -> d);
        assertEquals(Source.EXTENSION, vendor.source());
        assertEquals("system:none", vendor.query().orThrow());
    }

    static final String NMT_17 = String.join("\n",
        "", "Native Memory Tracking:", "",
        "Total: reserved=8051308500, committed=127649748",
        "       malloc: 28456916 #5501",
        "       mmap:   reserved=8022851584, committed=99192832", "",
        "-                 Java Heap (reserved=6320816128, committed=41943040)",
        "                            (mmap: reserved=6320816128, committed=41943040) ", " ",
        "-                     Class (reserved=1073837127, committed=226375)",
        "                            (classes #656)",
        "                            (malloc=95303 #903) (at peak) ",
        "                            (mmap: reserved=1073741824, committed=131072) ",
        "                            (    reserved=67108864, committed=393216)", " ",
        "-                    Thread (reserved=22076312, committed=936856)",
        "                            (stack: reserved=22020096, committed=880640)",
        "                            (malloc=32984 #130) (peak=39112 #122) ", "");
    static final String NMT_25_CATEGORY = String.join("\n",
        "Total: reserved=7938125613, committed=497655597",
        "-    Native Memory Tracking (reserved=118042, committed=118042)",
        "                            (malloc=5344 tag=Native Memory Tracking #76) (at peak)",
        "                            (tracking overhead=112698)", "");

    @Test
    void nativeMemorySummaryReadsEveryCategoryUnderTheTotal() {
        List<MemoryCategory> c = NativeMemorySummary.parse(NMT_17);
        assertEquals(List.of(new MemoryCategory("Total", 8051308500L, 127649748L, 28456916L, 99192832L, -1, 1, -1),
                             new MemoryCategory("Java Heap", 6320816128L, 41943040L, 0, 41943040L, 0, -1, 2),
                             new MemoryCategory("Class", 1073837127L, 226375L, 95303L, 131072L, 0, -1, 3),
                             new MemoryCategory("Thread", 22076312L, 936856L, 32984L, 880640L, 0, -1, -1)), c);
        assertEquals(new MemoryCategory("Native Memory Tracking", 118042, 118042, 5344, 0, 0, -1, -1),
                     NativeMemorySummary.parse(NMT_25_CATEGORY).get(1));
        assertNull(NativeMemorySummary.parse("Native memory tracking is not enabled\n"));
        assertNull(NativeMemorySummary.parse(null));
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
    void memoryTreeLinksParentFirstChildAndNextSibling() {
        MemoryTree t = new MemoryTree();
        int a = t.add(-1, "a", 0, 0, 0, 0);
        int b = t.add(a, "b", 0, 0, 0, 0);
        int c = t.add(-1, "c", 0, 0, 0, 0);
        int d = t.add(a, "d", 0, 0, 0, 0);
        int e = t.add(c, "e", 0, 0, 0, 0);
        long[][] links = {{-1, b, c}, {a, -1, d}, {-1, e, -1}, {a, -1, -1}, {c, -1, -1}};
        List<MemoryCategory> cats = t.categories();
        for (int i = 0; i < links.length; i++) {
            MemoryCategory m = cats.get(i);
            assertEquals(List.of(links[i][0], links[i][1], links[i][2]), List.of(m.link1(), m.link2(), m.link3()), m.name());
        }
    }

    /** VM.log over a list of outputs; an output can be made to fail as the VM fails it. */
    static final class FakeLog {
        final Map<String, String> outputs = new LinkedHashMap<>();
        final List<String> calls = new ArrayList<>();
        String failing;

        FakeLog() {
            outputs.put("stdout", "all=warning");
            outputs.put("file=/u/user.log", "all=off,gc=info");
        }

        Outcome<String> vmLog(String[] args) {
            calls.add(String.join(" ", args));
            if (args[0].equals("list")) {
                StringBuilder b = new StringBuilder("Available log levels: off\nLog output configuration:\n");
                int i = 0;
                for (Map.Entry<String, String> e : outputs.entrySet()) {
                    b.append(" #").append(i++).append(": ").append(e.getKey()).append(' ').append(e.getValue())
                     .append(" uptime,level,tags\n");
                }
                return Outcome.ok(b.toString());
            }
            String name = args[0].substring("output=".length());
            if (name.equals(failing) && !args[1].equals("what=all=off")) {
                outputs.put(name, "all=off");  // the VM may list an output it could not open
                return Outcome.ok("Error opening log file '" + name.substring(5) + "': Is a directory\n");
            }
            if (args[1].equals("what=all=off")) outputs.remove(name);
            else outputs.put(name, "all=off," + args[1].substring("what=".length()));
            return Outcome.ok("Command executed successfully\n");
        }
    }

    @Test
    void unifiedLoggingAddsAndRemovesOnlyItsOwnOutput() {
        FakeLog log = new FakeLog();
        UnifiedLoggingCapture ul = new UnifiedLoggingCapture(log::vmLog, Path.of("/u"));
        Map<String, String> before = new LinkedHashMap<>(log.outputs);
        assertEquals("/t/gc.log", ul.start("/t/gc.log").orThrow());
        assertEquals("all=off,gc*=info", log.outputs.get("file=/t/gc.log"));
        assertEquals("/t/gc.log", ul.stop("/t/gc.log").orThrow());
        assertEquals(before, log.outputs);

        String[][] refused = {
            {"relative.log", "the verbose GC file must be an absolute path: relative.log"},
            {"/t/a b.log", "the VM's logging cannot take a file name with blanks, commas, quotes or '=': /t/a b.log"},
            {"/u/user.log", "the VM already logs into /u/user.log (its output #1: all=off,gc=info); name another file"},
            {"/u/./user.log", "the VM already logs into /u/./user.log (its output #1: all=off,gc=info); name another file"},
            {"/t", "the VM did not start logging into /t: Error opening log file '/t': Is a directory"},
        };
        log.failing = "file=/t";
        for (String[] r : refused) {
            assertEquals(r[1], ul.start(r[0]).message(), r[0]);
            assertEquals(before, log.outputs, r[0]);
        }
        // A relative -Xlog file of the user is the same file as the absolute path in the VM's directory.
        log.outputs.put("file=rel.log", "all=off,gc=info");
        assertTrue(ul.start("/u/rel.log").message().startsWith("the VM already logs into /u/rel.log"));
    }

    @Test
    void verboseGcTakesUnifiedLoggingWithoutTheExtension() {
        FakeLog log = new FakeLog();
        VerboseGC gc = new VerboseGC(() -> false, p -> false, () -> false,
                                     () -> new UnifiedLoggingCapture(log::vmLog, Path.of("/u")));
        assertEquals(Source.UNIFIED_LOGGING, gc.source());
        assertEquals("", gc.stop().orThrow());
        assertTrue(gc.start("/t/1.log").isOk());
        assertEquals("a verbose GC capture into /t/1.log is already running", gc.start("/t/2.log").message());
        assertEquals("/t/1.log", gc.stop().orThrow());
        assertEquals(null, gc.file());
        assertEquals(Source.EXTENSION, new VerboseGC(() -> true, p -> true, () -> true, () -> null).source());
    }

    @Test
    void lockContentionPutsContentionFirstByTotalWait() {
        LockContention c = new LockContention();
        c.add(ContentionEntry.Kind.MONITOR_WAIT, "W", 1, 9_000, 1, "a.B.wait:1");
        c.add(ContentionEntry.Kind.MONITOR_ENTER, "M", 2, 100, 1, "a.B.m:3");
        c.add(ContentionEntry.Kind.MONITOR_ENTER, "M", 2, 300, 2, "a.B.m:3");
        c.add(ContentionEntry.Kind.MONITOR_ENTER, "M", 2, 50, 2, "a.B.n:4");
        c.add(ContentionEntry.Kind.LOCK_PARK, "L", 3, 1_000, 3, null);
        c.add(ContentionEntry.Kind.MONITOR_ENTER, "M", 5, 10, 4, "a.B.m:3");
        List<ContentionEntry> e = c.entries();
        assertEquals(List.of(new ContentionEntry(ContentionEntry.Kind.LOCK_PARK, "L", 3, 1, 1_000, 1_000, 1, List.of()),
                             new ContentionEntry(ContentionEntry.Kind.MONITOR_ENTER, "M", 2, 3, 450, 300, 2,
                                                 List.of("a.B.m:3", "a.B.n:4")),
                             new ContentionEntry(ContentionEntry.Kind.MONITOR_ENTER, "M", 5, 1, 10, 10, 1, List.of("a.B.m:3")),
                             new ContentionEntry(ContentionEntry.Kind.MONITOR_WAIT, "W", 1, 1, 9_000, 9_000, 1,
                                                 List.of("a.B.wait:1"))), e);
    }

    @Test
    void durationsAsTyped() {
        Object[][] cases = {{"0", 0L}, {"500us", 500_000L}, {"10ms", 10_000_000L}, {"10", 10_000_000L}, {"2s", 2_000_000_000L},
                            {"7ns", 7L}, {" 3 ms ", 3_000_000L}, {"-1ms", -1L}, {"1.5s", -1L}, {"soon", -1L}, {"", -1L},
                            {null, -1L}, {"999999999999s", -1L}};
        for (Object[] c : cases) assertEquals(c[1], Durations.nanos((String) c[0]), String.valueOf(c[0]));
    }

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
