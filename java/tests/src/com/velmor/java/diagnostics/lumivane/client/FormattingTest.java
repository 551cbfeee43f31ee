package com.velmor.java.diagnostics.lumivane.client;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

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
            new ThreadEntry("main", 5, "RUNNABLE", false, List.of(), null),
            new ThreadEntry("x", 1, "BLOCKED ON MONITOR EVENT", false, List.of(), "app.Lock")));
        assertEquals(List.of(
            "Threads of VM 7: 5, from the agent's native thread report",
            "",
            "RUNNABLE (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  CONTENDED MONITOR",
            "  main     5",
            "",
            "BLOCKED ON MONITOR EVENT (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  CONTENDED MONITOR",
            "  x        1                         app.Lock",
            "",
            "WAITING INDEFINITELY (1)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  CONTENDED MONITOR",
            "  w        5",
            "",
            "SLEEPING (2)",
            "  NAME  PRIO  DAEMON  OWNS MONITORS  CONTENDED MONITOR",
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

    @Test
    void histogramWithRankAndTotal() {
        ClassHistogram h = new ClassHistogram(920, 920, 7, 4, List.of(new ClassEntry("int[]", "[I", 832, 2),
                                                                      new ClassEntry("app.First", "Lapp/First;", 64, 4)));
        assertEquals(List.of("Class histogram of VM 7: top 2 of 4 classes, by bytes",
                             "  #  BYTES   SIZE  OBJECTS  CLASS",
                             "  1    832  832 B        2  int[]",
                             "  2     64   64 B        4  app.First",
                             "Total: 7 objects, 920 bytes (920 B) in 4 classes"), HistogramCommand.render(7, h));
    }
}
