package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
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

    @ParameterizedTest
    @ValueSource(strings = {"main@#5@#RUNNABLE@#0@#0@#", "main@#5@#RUNNING@#0@#0@#@#", "main@#5@#RUNNABLE@#0@#2@#LA;@#@#",
                            "main@#5@#RUNNABLE@#0@#0@#@#tail"})
    void notAReport(String text) {
        assertThrows(IllegalArgumentException.class, () -> ThreadReportParser.parse(text));
    }
}
