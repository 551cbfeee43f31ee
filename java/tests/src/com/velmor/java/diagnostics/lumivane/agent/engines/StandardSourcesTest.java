package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.Durations;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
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
public class StandardSourcesTest {
    /** Flags in a map; a name in refuse makes the "VM" refuse it. */
    public static final class FakeFlags implements HotSpotDumpFlags.Flags {
        public final Map<String, String> values = new LinkedHashMap<>();
        final List<String> refuse = new ArrayList<>();

        public FakeFlags() {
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
    }

    public static final String NMT_17 = String.join("\n",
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
    public static final class FakeLog {
        final Map<String, String> outputs = new LinkedHashMap<>();
        final List<String> calls = new ArrayList<>();
        String failing;

        public FakeLog() {
            outputs.put("stdout", "all=warning");
            outputs.put("file=/u/user.log", "all=off,gc=info");
        }

        public Outcome<String> vmLog(String[] args) {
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
    void durationsAsTyped() {
        Object[][] cases = {{"0", 0L}, {"500us", 500_000L}, {"10ms", 10_000_000L}, {"10", 10_000_000L}, {"2s", 2_000_000_000L},
                            {"7ns", 7L}, {" 3 ms ", 3_000_000L}, {"-1ms", -1L}, {"1.5s", -1L}, {"soon", -1L}, {"", -1L},
                            {null, -1L}, {"999999999999s", -1L}};
        for (Object[] c : cases) assertEquals(c[1], Durations.nanos((String) c[0]), String.valueOf(c[0]));
    }

}
