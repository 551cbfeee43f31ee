package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.LumivaneCommand;
import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.NamedCount;
import com.velmor.java.diagnostics.lumivane.agent.api.StackCount;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The client's tables and units. */
class FormattingTest {
    @ParameterizedTest
    @CsvSource({"0, 0 B", "1023, 1023 B", "1024, 1.0 KiB", "1536, 1.5 KiB", "1048576, 1.0 MiB", "11048075264, 10.3 GiB"})
    void bytes(long n, String text) {
        assertEquals(text, Units.bytes(n));
    }

    @Test
    void traceFileMetadataRecordLaidOutLikeTheLibrarysRecords() {
        assertEquals(List.of((byte) 'L', (byte) 'V', (byte) 'T', (byte) 'M', (byte) 0, (byte) 0, (byte) 0, (byte) 0, (byte) 0,
                             (byte) 0, (byte) 0, (byte) 2, (byte) 7, (byte) 9),
                     toList(TraceCommand.record("LVTM", new byte[] {7, 9})));
    }

    private static List<Byte> toList(byte[] b) {
        List<Byte> l = new java.util.ArrayList<>();
        for (byte x : b) l.add(x);
        return l;
    }

    @Test
    void durationsAndCounts() {
        assertEquals("1.935 s", Units.duration(1_934_940_000L));
        assertEquals("1 h 01 min 05 s", Units.duration(3665_000_000_000L));
        assertEquals("1,234,567", Units.count(1234567));
    }

    /** The hand-made grouping writes what the formatter writes, at every digit count and sign. */
    @Test
    void countsAsTheFormatterGroupsThem() {
        List<Long> values = new java.util.ArrayList<>(List.of(0L, Long.MAX_VALUE, Long.MIN_VALUE, Long.MIN_VALUE + 1));
        for (long p = 1; p > 0 && p <= Long.MAX_VALUE / 10; p *= 10) {
            for (long n : new long[] {p - 1, p, p + 1, 7 * p, 12 * p + 3}) {
                values.add(n);
                values.add(-n);
            }
        }
        for (long n : values) assertEquals(String.format(java.util.Locale.ROOT, "%,d", n), Units.count(n), "count " + n);
    }

    /** Plain short text is shown as it is; a control character or a long text still goes the careful way. */
    @Test
    void cellsShownAsBeforeOnTheFastPath() {
        for (String[] c : new String[][] {{"java.util.concurrent.ConcurrentHashMap$Node[]", "java.util.concurrent.ConcurrentHashMap$Node[]"},
                                          {"a\u007fb", "a\\x7fb"}, {"\u009b2J", "\\x9b2J"},
                                          {"x".repeat(121), "x".repeat(117) + "..."}, {"x".repeat(120), "x".repeat(120)},
                                          {"\ud83d\ude00".repeat(60), "\ud83d\ude00".repeat(60)}}) {
            assertEquals(c[1], new Table("CELL").row(c[0]).lines("").get(1), c[0]);
        }
    }

    @Test
    void tableAlignsColumnsAndRightAlignsNumbers() {
        Table t = new Table("NAME", ">N", "NOTE");
        t.row("a", 1, "x").row("longer", 12345, "");
        assertEquals(List.of("  NAME        N  NOTE", "  a           1  x", "  longer  12345"), t.lines("  "));
    }

    @Test
    void threadsGroupedByStateInAFixedOrder() {
        ThreadReport r = new ThreadReport(ThreadReport.Source.NATIVE, List.of(
            new ThreadEntry("b", 5, "SLEEPING", true, List.of("app.Lock"), null),
            new ThreadEntry("a", 5, "SLEEPING", true, List.of(), null),
            new ThreadEntry("w", 5, "WAITING INDEFINATELY", false, List.of(), null),
            new ThreadEntry("o", 5, "OBJECT WAIT", false, List.of(), null, "app.Mailbox"),
            new ThreadEntry("main", 5, "RUNNABLE", false, List.of(), null),
            new ThreadEntry("x", 1, "BLOCKED ON MONITOR EVENT", false, List.of(), "app.Lock")));
        assertEquals(List.of(
            "Threads of VM 7: 6, from the agent's native thread report",
            "",
            "RUNNABLE (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  main     5",
            "",
            "BLOCKED ON MONITOR EVENT (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  x        1                         app.Lock",
            "",
            "OBJECT WAIT (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  o        5                                     app.Mailbox",
            "",
            "WAITING INDEFINITELY (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  w        5",
            "",
            "SLEEPING (2)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  BLOCKED ON  WAITING ON",
            "  a        5  daemon",
            "  b        5  daemon  app.Lock"), ThreadsCommand.render(7, r));
    }

    @Test
    void lockReportWithPercentages() {
        LockReport r = new LockReport(1000, List.of(
            new LockEntry(LockEntry.Kind.SYSTEM, "Thread lock", 10, 10, 2, 0, 3, 4, 20, 50, 50),
            new LockEntry(LockEntry.Kind.JAVA, "app/Lock", 1200, 1000, 250, 200, 0, 0, 25, 12.5, 7)), null);
        assertEquals(List.of("Lock statistics of VM 7 over 5 s (1,000 cycle-counter ticks): 2 monitors",
                             "  KIND    ACQUIRED  RECURSIVE  CONTENDED  CONTENDED %  HELD %  AVG HOLD  MONITOR",
                             "  system        10          0          2        20.0%   50.0%        50  Thread lock",
                             "  java       1,200        200        250        25.0%   12.5%         7  app/Lock"),
                     LocksCommand.render(7, 5, r));
        assertEquals(List.of("Lock statistics of VM 7 could not be decoded whole: Stopping RASK, Bad Data"),
                     LocksCommand.render(7, 5, new LockReport(0, List.of(), "Stopping RASK, Bad Data")));
    }

    /** The LINKS column is positional and the line under the table says what each position is. */
    @Test
    void countersLinksExplainedUnderTheTable() {
        MemoryReport tree = new MemoryReport(Source.PLATFORM_MXBEANS, List.of("INIT", "USED", "COMMITTED", "COUNT"), List.of(
            new MemoryCategory("Heap", 1024, 2048, 4096, -1, -1, 1, 2),
            new MemoryCategory("eden", -1, 1024, 2048, -1, 0, -1, -1),
            new MemoryCategory("Threads", -1, -1, -1, 5, -1, -1, -1)), "");
        assertEquals(List.of("Native memory counters of VM 7: 3 categories",
                             "source: " + Source.PLATFORM_MXBEANS.text(),
                             "  #  CATEGORY     INIT     USED  COMMITTED  COUNT  LINKS",
                             "  0  Heap      1.0 KiB  2.0 KiB    4.0 KiB      -  -, #1, #2",
                             "  1    eden          -  1.0 KiB    2.0 KiB      -  #0, -, -",
                             "  2  Threads         -        -          -      5",
                             "LINKS: the # of the category's parent, first child and next sibling (-: none)"),
                     CountersCommand.render(7, tree));
        MemoryReport vm = new MemoryReport(Source.EXTENSION, List.of("A", "B", "C", "D"), List.of(
            new MemoryCategory("JRE", 1, 2, 3, 4, -1, -1, 1),
            new MemoryCategory("GC", 5, 6, 7, 8, -1, -1, -1)), "");
        List<String> lines = CountersCommand.render(7, vm);
        assertEquals("  0  JRE       1  2  3  4  -, -, #1", lines.get(2));
        assertEquals("  1  GC        5  6  7  8", lines.get(3));
        assertEquals("LINKS: the # of the categories the VM links this one to, its first, second and third link (-: none)",
                     lines.get(4));
    }

    @Test
    void recorderLocksOneRowPerSiteGroupedUnderTheirClass() {
        ContentionEntry.Kind enter = ContentionEntry.Kind.MONITOR_ENTER;
        List<ContentionEntry> rows = List.of(
            new ContentionEntry(enter, "app.Log", 1, 10, 2_000_000, 1_000_000, 2, List.of("app.Log.write:3"), "app.Log.write:3",
                                1, List.of(new NamedCount("holder", 9)), List.of(new NamedCount("w\u001b1", 10)),
                                List.of(new StackCount(List.of("app.Log.write:3", "app.Main.run:9"), 10))),
            new ContentionEntry(enter, "app.Pool", 2, 5, 3_000_000, 2_000_000, 1, List.of("app.Pool.take:7"), "app.Pool.take:7",
                                3, List.of(), List.of(new NamedCount("w2", 5)), List.of()),
            new ContentionEntry(enter, "app.Log", 1, 4, 1_500_000, 1_000_000, 1, List.of("app.Log.roll:8"), "app.Log.roll:8",
                                1, List.of(), List.of(new NamedCount("w3", 4)), List.of()));
        LockReport r = new LockReport(Source.JFR, 0, List.of(), null, 2_000_000_000L, 1_000_000, rows, 0, 0, false, true, 200);
        assertEquals(List.of(
            "Lock contention of VM 7 over 2 s: 3 locks",
            "source: JDK Flight Recorder (jdk.JavaMonitorEnter, jdk.JavaMonitorWait, jdk.ThreadPark), threshold 1.0 ms",
            "a standard VM sees contended acquisitions only: no uncontended acquisitions, no hold times",
            "a wait counts in the window in which it ends, with its whole duration; one row per lock class and contention"
            + " site (its first frame outside the lock implementation), at most 200 (the rest in \"(others)\")",
            "the target could not read its last lock events in time: the figures end before the window does",
            "  KIND     ENTRIES  TOTAL WAIT  LONGEST  THREADS  OBJECTS  LOCK      SITE             HELD BY     WAITERS",
            "  monitor       10      2.0 ms   1.0 ms        2        1  app.Log   app.Log.write:3  holder (9)  w\\x1b1 (10)",
            "  monitor        4      1.5 ms   1.0 ms        1        1            app.Log.roll:8               w3 (4)",
            "  monitor        5      3.0 ms   2.0 ms        1        3  app.Pool  app.Pool.take:7              w2 (5)",
            "",
            "stacks waiting for app.Log at app.Log.write:3:",
            "         10x  app.Log.write:3",
            "              app.Main.run:9"), LocksCommand.renderRecorder(7, 2, r));
    }

    @ParameterizedTest
    @CsvSource({
        "AGENT_HEAP_WALK, false, 'Source: the agent''s JVMTI heap walk; all objects (unreachable ones included); 3 classes with instances, 4 loaded'",
        "VM_HEAP_INSPECTION, true, 'Source: the VM''s own heap inspection; live objects (after a full collection); 3 classes with instances, 4 loaded'",
    })
    void histogramWithSourceRankAndTotal(ClassHistogram.Source source, boolean live, String sourceLine) {
        ClassHistogram h = new ClassHistogram(source, live, 920, 920, 7, 4, 3, 4,
                                              List.of(new ClassEntry("int[]", "[I", 832, 2),
                                                      new ClassEntry("app.First", "Lapp/First;", 64, 4)));
        assertEquals(List.of("Class histogram of VM 7: top 2 of 4 classes, by bytes",
                             sourceLine,
                             "  #  BYTES   SIZE  OBJECTS  CLASS",
                             "  1    832  832 B        2  int[]",
                             "  2     64   64 B        4  app.First",
                             "Total: 7 objects, 920 bytes (920 B) in 4 classes"), HistogramCommand.render(7, h));
    }

    /** The widest a table shows a cell (README). */
    static final int CELL = 120;

    /** C0, DEL and C1: what a terminal may act on instead of showing; Unicode format and separator characters, which reorder or hide text. */
    static boolean isControl(int c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x00ad || c == 0x061c || c == 0x180e || (c >= 0x200b && c <= 0x200f)
               || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f) || c == 0xfeff
               || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe007f) || (c >= 0xd800 && c <= 0xdfff);
    }

    /** Names as a target VM may hand them over, and how a table shows them. */
    static Stream<Arguments> namesAndHowATableShowsThem() {
        return Stream.of(
            Arguments.of("colour", "\u001b[31mred\u001b[0m", "\\x1b[31mred\\x1b[0m"),
            Arguments.of("terminal title", "\u001b]0;owned\u0007x", "\\x1b]0;owned\\x07x"),
            Arguments.of("forged table line", "a\n  main     5", "a\\x0a  main     5"),
            Arguments.of("carriage return", "ok\rEVIL", "ok\\x0dEVIL"),
            Arguments.of("tab, NUL, unit separator", "a\tb\u0000c\u001f", "a\\x09b\\x00c\\x1f"),
            Arguments.of("DEL", "x\u007fy", "x\\x7fy"),
            Arguments.of("C1 CSI and NEL", "\u009b31m\u0085z", "\\x9b31m\\x85z"),
            Arguments.of("last C1", "\u009f", "\\x9f"),
            Arguments.of("right-to-left override", "evil\u202eexe.txt", "evil\\u202eexe.txt"),
            Arguments.of("bidirectional isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"),
            Arguments.of("zero-width and directional marks", "a\u200bb\u200cc\u200dd\u200ee\u200ff",
                         "a\\u200bb\\u200cc\\u200dd\\u200ee\\u200ff"),
            Arguments.of("line and paragraph separators", "a\u2028  main     5\u2029", "a\\u2028  main     5\\u2029"),
            Arguments.of("byte order mark, soft hyphen", "\ufeffx\u00ady", "\\ufeffx\\xady"),
            Arguments.of("tag characters beyond the BMP", "t\udb40\udc41\udb40\udc7f", "t\\U000e0041\\U000e007f"),
            Arguments.of("lone surrogate", "a\ud800b", "a\\ud800b"),
            Arguments.of("printable ASCII kept", " !~", " !~"),
            Arguments.of("printable Unicode kept", "\u00a0\u00e9\u4e2d\ud83d\ude00", "\u00a0\u00e9\u4e2d\ud83d\ude00"),
            Arguments.of("backslash kept", "C:\\x1b", "C:\\x1b"),
            Arguments.of("exactly as wide as a cell", "n".repeat(CELL), "n".repeat(CELL)),
            Arguments.of("one wider: cut", "n".repeat(CELL + 1), "n".repeat(CELL - 3) + "..."),
            Arguments.of("an escape that just fits", "e".repeat(CELL - 4) + "\u001b",
                         "e".repeat(CELL - 4) + "\\x1b"),
            Arguments.of("an escape is never cut in two", "e".repeat(CELL - 3) + "\u001b",
                         "e".repeat(CELL - 3) + "..."),
            Arguments.of("a surrogate pair is never cut in two", "s".repeat(CELL - 4) + "\ud83d\ude00\ud83d\ude00x",
                         "s".repeat(CELL - 4) + "..."),
            Arguments.of("long name", "w".repeat(10_000), "w".repeat(CELL - 3) + "..."));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("namesAndHowATableShowsThem")
    void threadTableShowsNamesAsVisibleTextOfBoundedWidth(String what, String name, String shown) {
        ThreadReport r = new ThreadReport(ThreadReport.Source.NATIVE, List.of(
            new ThreadEntry(name, 5, "RUNNABLE", false, List.of(name), name)));
        List<String> lines = ThreadsCommand.render(7, r);
        String header = String.format("  %-" + Math.max(4, shown.length()) + "s  PRIO  DAEMON  %-"
                                      + Math.max(13, shown.length()) + "s  %-" + Math.max(10, shown.length())
                                      + "s  WAITING ON", "NAME", "OWNS MONITORS", "BLOCKED ON");
        String row = String.format("  %-" + Math.max(4, shown.length()) + "s     5          %-"
                                   + Math.max(13, shown.length()) + "s  %s", shown, shown, shown).stripTrailing();
        assertEquals(List.of("Threads of VM 7: 1, from the agent's native thread report", "", "RUNNABLE (1)", header, row),
                     lines);
        for (String l : lines) {
            assertFalse(l.codePoints().anyMatch(FormattingTest::isControl), "control character in " + l);
        }
    }

    /** Every other line that reaches the terminal (headers, answers, error messages) goes through the same filter. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("namesAndHowATableShowsThem")
    void answerLinesShowTargetTextAsVisibleText(String what, String name, String shown) {
        if (shown.endsWith("...") && !name.endsWith("...")) return;  // lines are not cut, only cells
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new Out(new PrintStream(bytes, true, StandardCharsets.UTF_8), false).line("dump options of VM 7 set: " + name);
        assertEquals("dump options of VM 7 set: " + shown + System.lineSeparator(), bytes.toString(StandardCharsets.UTF_8));
        assertEquals(Terminal.text(shown), shown, "filtering twice changes the text");
    }

    @Test
    void errorMessagesFromTheTargetAreShownAsVisibleText() {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        // A bad pid: the message quotes it.
        int exit = LumivaneCommand.run(new String[] {"12x\u001b]0;owned\u0007\u202e", "threads"},
                                       new PrintStream(out, true, StandardCharsets.UTF_8), new PrintStream(err, true, StandardCharsets.UTF_8));
        String text = err.toString(StandardCharsets.UTF_8);
        assertEquals(2, exit);
        assertTrue(text.contains("\\x1b]0;owned\\x07\\u202e"), text);
        assertFalse(text.codePoints().anyMatch(c -> c != '\n' && isControl(c)), "raw control in " + text);
    }

    @Test
    void jsonKeepsTheExactTextAndNoRawControlCharacter() throws Exception {
        String name = "\u001b[31m" + "w".repeat(10_000) + "\u007f\u009b2J\n\u00e9\u202e\u2066\u200b\u2028\udb40\udc41";
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new Out(new PrintStream(bytes, true, StandardCharsets.UTF_8), true)
            .json(Out.object("threads", List.of(new ThreadEntry(name, 5, "RUNNABLE", false, List.of(), null))));
        String text = bytes.toString(StandardCharsets.UTF_8);
        JsonNode parsed = new ObjectMapper().readTree(text);
        assertEquals(name, parsed.get("threads").get(0).get("name").asText());
        int[] raw = text.chars().filter(c -> isControl(c) && c != '\n').toArray();
        assertEquals(0, raw.length, "raw control characters in the JSON text: " + java.util.Arrays.toString(raw));
    }

    @Test
    void histogramOfAVmThatCannotCountItsLoadedClasses() {
        ClassHistogram h = new ClassHistogram(ClassHistogram.Source.AGENT_HEAP_WALK, true, 0, 0, 0, 0, 0, -1, List.of());
        assertEquals("Source: the agent's JVMTI heap walk; live objects (after a full collection); 0 classes with instances,"
                     + " loaded classes unknown", HistogramCommand.render(7, h).get(1));
    }

    @Test
    void processFiguresNamedAsWhatTheyAreWithTheirSources() {
        ProcessFigures f = new ProcessFigures(1_263_020_000L, 22_257_516_544L, 11_048_075_264L, 11_025_248_256L,
                                              251_658_240L, 235_929_600L, 15_466_496L, 262_144L,
                                              20_971_520L, 67_108_864L, 268_435_456L, 41_943_040L, 45_088_768L);
        assertEquals(List.of(
            "Process figures of VM 7:",
            "  FIGURE                                    VALUE                 EXACT  SOURCE",
            "  CPU time (user + system)                1.263 s      1,263,020,000 ns  getrusage",
            "  virtual size                           10.3 GiB  11,048,075,264 bytes  /proc/7/stat",
            "  virtual size less shared pages         10.3 GiB  11,025,248,256 bytes  /proc/7/stat, statm",
            "  resident set size                     240.0 MiB     251,658,240 bytes  /proc/7/stat",
            "    anonymous (RssAnon)                 225.0 MiB     235,929,600 bytes  /proc/7/status",
            "    file-backed (RssFile)                14.8 MiB      15,466,496 bytes  /proc/7/status",
            "    shared memory (RssShmem)            256.0 KiB         262,144 bytes  /proc/7/status",
            "  heap used                              20.0 MiB      20,971,520 bytes  MemoryMXBean",
            "  heap committed                         64.0 MiB      67,108,864 bytes  MemoryMXBean",
            "  heap maximum                          256.0 MiB     268,435,456 bytes  MemoryMXBean",
            "  non-heap used                          40.0 MiB      41,943,040 bytes  MemoryMXBean",
            "  non-heap committed                     43.0 MiB      45,088,768 bytes  MemoryMXBean",
            "  free memory of the machine (MemFree)   20.7 GiB  22,257,516,544 bytes  sysconf"),
            ProcessCommand.render(7, f));
    }

    @Test
    void processFiguresNotAvailableSaySo() {
        List<String> lines = ProcessCommand.render(7, new ProcessFigures(null, 1L, null, null, null));
        assertEquals("  CPU time (user + system)              not available           getrusage", lines.get(2));
        assertEquals("    anonymous (RssAnon)                 not available           /proc/7/status", lines.get(6));
        assertEquals("  heap maximum                          not available           MemoryMXBean", lines.get(11));
        assertEquals("  free memory of the machine (MemFree)            1 B  1 bytes  sysconf", lines.get(14));
    }
}
