package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The thread report parser on reports as the library's own tests expect them. */
class ThreadReportParserTest {
    @Test
    void ownedAndContendedMonitorsInOrder() {
        List<ThreadRecord> r = ThreadReportParser.parse(
            "main@#5@#RUNNABLE@#0@#0@#@#"
            + "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#2@#Ljava/lang/Object;@#Ljava/lang/String;@#Lcom/example/Lock;@#");
        assertEquals(List.of(new ThreadRecord("main", 5, "RUNNABLE", false, List.of(), null),
                             new ThreadRecord("worker", 7, "BLOCKED ON MONITOR EVENT", true,
                                              List.of("Ljava/lang/Object;", "Ljava/lang/String;"), "Lcom/example/Lock;")),
                     r);
    }

    @Test
    void endedThreadsNegativePrioritiesAndNamelessThreads() {
        List<ThreadRecord> r = ThreadReportParser.parse("gone@#5@#TERMINATED@#0@#0@#@#odd@#-3@#RUNNABLE@#1@#0@#@#NULL@#5@#RUNNABLE@#0@#0@#@#");
        assertEquals(List.of(new ThreadRecord("gone", 5, "TERMINATED", false, List.of(), null),
                             new ThreadRecord("odd", -3, "RUNNABLE", true, List.of(), null),
                             new ThreadRecord("NULL", 5, "RUNNABLE", false, List.of(), null)),
                     r);
    }

    @Test
    void aNameHoldingTheSeparatorComesBackWhole() {
        assertEquals(List.of(new ThreadRecord("a@#b", 5, "OBJECT WAIT", false, List.of(), "Lcom/example/Lock;")),
                     ThreadReportParser.parse("a@#b@#5@#OBJECT WAIT@#0@#0@#Lcom/example/Lock;@#"));
    }

    @Test
    void anEmptyReportAndANamelessDaemonInObjectWait() {
        assertEquals(List.of(), ThreadReportParser.parse(""));
        assertEquals(List.of(new ThreadRecord("NULL", 1, "OBJECT WAIT", true, List.of(), null)),
                     ThreadReportParser.parse("NULL@#1@#OBJECT WAIT@#1@#0@#@#"));
    }

    // Names holding the separator unescaped (even ones that look like a
    // number or a state) come back whole: the header after the name fixes
    // where it ends.
    @ParameterizedTest
    @ValueSource(strings = {"a@#b", "@#", "x@#5", "pool@#1@#RUNNABLE", "@#@#", "", "ends@#"})
    void unescapedSeparatorsInANameComeBackWhole(String name) {
        String record = name + "@#5@#SLEEPING@#0@#1@#Ljava/lang/Object;@#@#";
        assertEquals(List.of(new ThreadRecord(name, 5, "SLEEPING", false, List.of("Ljava/lang/Object;"), null),
                             new ThreadRecord(name, 5, "SLEEPING", false, List.of("Ljava/lang/Object;"), null)),
                     ThreadReportParser.parse(record + record));
    }

    @Test
    void aReportOfOnlySuchNamesKeepsEachWhole() {
        String[] names = {"a@#b", "@#", "x@#5", "pool@#1@#RUNNABLE", "@#@#", "", "ends@#"};
        StringBuilder text = new StringBuilder();
        List<ThreadRecord> expected = new java.util.ArrayList<>();
        for (String n : names) {
            text.append(n).append("@#5@#SLEEPING@#0@#1@#Ljava/lang/Object;@#@#");
            expected.add(new ThreadRecord(n, 5, "SLEEPING", false, List.of("Ljava/lang/Object;"), null));
        }
        assertEquals(expected, ThreadReportParser.parse(text.toString()));
    }

    @ParameterizedTest
    @ValueSource(strings = {"main@#5@#RUNNABLE@#0@#0@#", "main@#5@#RUNNING@#0@#0@#@#", "main@#5@#RUNNABLE@#0@#2@#LA;@#@#",
                            "main@#5@#RUNNABLE@#0@#0@#@#tail", "main@#5@#HAPPY@#0@#0@#@#", "main@#5@#RUNNABLE@#2@#0@#@#",
                            "main@#5@#RUNNABLE@#0@#3@#L;@#@#", "main@#x@#RUNNABLE@#0@#0@#@#"})
    void notAReport(String text) {
        assertThrows(IllegalArgumentException.class, () -> ThreadReportParser.parse(text));
    }

    /**
     * The library writes "@#" inside a text field as "\@#". A name that
     * carries a whole record header cannot forge a record or swallow the next
     * one, and every name comes back exactly.
     */
    @Test
    void aNameCarryingAForgedRecordComesBackWholeAndTheNextThreadIsKept() {
        assertEquals(List.of(new ThreadRecord("evil@#5@#RUNNABLE@#0@#0@#", 5, "PARKED", true, List.of(), null),
                             new ThreadRecord("real-worker", 5, "RUNNABLE", false, List.of(), null)),
                     ThreadReportParser.parse("evil\\@#5\\@#RUNNABLE\\@#0\\@#0\\@#@#5@#PARKED@#1@#0@#@#"
                                              + "real-worker@#5@#RUNNABLE@#0@#0@#@#"));
    }

    /** Name as written by the library (| stands for "@#", so that the cases read), and the name read back. */
    @ParameterizedTest
    @CsvSource(delimiter = ' ', value = {
        "\\| |", "\\|\\| ||", "\\|\\|\\|\\|\\| |||||", "\\|5\\|RUNNABLE\\|0\\|0\\| |5|RUNNABLE|0|0|",
        "x\\|\\|1\\|SLEEPING\\|0\\|0\\|\\| x||1|SLEEPING|0|0||",
        "@\\|# @|#", "@@\\|## @@|##", "a\\\\\\|b a\\\\|b", "\\\\ \\\\", "tail\\ tail\\", "C:\\dir C:\\dir"})
    void namesMadeOfSeparatorsComeBackExactly(String written, String name) {
        String w = written.replace("|", "@#");
        String n = name.replace("|", "@#");
        String report = w + "@#5@#RUNNABLE@#0@#1@#Ljava/lang/Object;@#@#" + w + "@#7@#SLEEPING@#1@#0@#@#";
        assertEquals(List.of(new ThreadRecord(n, 5, "RUNNABLE", false, List.of("Ljava/lang/Object;"), null),
                             new ThreadRecord(n, 7, "SLEEPING", true, List.of(), null)),
                     ThreadReportParser.parse(report));
    }

    @Test
    void monitorSignaturesHoldingTheSeparatorComeBackExactly() {
        assertEquals(List.of(new ThreadRecord("t", 5, "BLOCKED ON MONITOR EVENT", false,
                                              List.of("La@#b;", "L@#@#;", "Lplain;"), "L@#5@#RUNNABLE@#0@#0@#;"),
                             new ThreadRecord("next", 5, "RUNNABLE", false, List.of(), null)),
                     ThreadReportParser.parse("t@#5@#BLOCKED ON MONITOR EVENT@#0@#3@#La\\@#b;@#L\\@#\\@#;@#Lplain;@#"
                                              + "L\\@#5\\@#RUNNABLE\\@#0\\@#0\\@#;@#next@#5@#RUNNABLE@#0@#0@#@#"));
    }
}
