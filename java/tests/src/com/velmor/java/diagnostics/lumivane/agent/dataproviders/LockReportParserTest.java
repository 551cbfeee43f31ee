package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The lock report parser on reports as the library's own tests expect them. */
class LockReportParserTest {
    @Test
    void oneRawMonitorAllElevenFields() {
        LockReportParser.Report r = LockReportParser.parse("IntervalTime, 1000,"
            + "systemMonitor,    20,       10,       10,        2,        0,        3,        4,    50,       50,  Thread lock,"
            + "reportcomplete");
        assertEquals(1000, r.intervalTime());
        assertEquals(List.of(new LockReportParser.Monitor("systemMonitor", 20, 10, 10, 2, 0, 3, 4, 50, 50, "Thread lock")),
                     r.rawMonitors());
        assertTrue(r.javaMonitors().isEmpty());
    }

    @Test
    void rawMonitorsThenJavaMonitorsInReportOrder() {
        LockReportParser.Report r = LockReportParser.parse("IntervalTime, 1000,"
            + "systemMonitor,     0,       50,       50,        0,        0,        0,        0,     0,        0,  r50,"
            + "systemMonitor,     0,        5,        5,        0,        0,        0,        0,     0,        0,  r5,"
            + "javaMonitor,     0,       70,       70,        0,        0,        0,        0,     0,        0,  j70,"
            + "javaMonitor,     0,        0,        0,        0,        0,        0,        0,     0,        0,  a, b,"
            + "reportcomplete");
        assertEquals(List.of("r50", "r5"), r.rawMonitors().stream().map(LockReportParser.Monitor::name).toList());
        assertEquals(List.of("j70", "a, b"), r.javaMonitors().stream().map(LockReportParser.Monitor::name).toList());
    }

    @ParameterizedTest
    @ValueSource(strings = {"Stopping RASK, Java Monitor Count 1\n", "Stopping RASK, Bad Data\n"})
    void stopMessages(String text) {
        LockReportParser.Report r = LockReportParser.parse(text);
        assertEquals(text.trim(), r.stopMessage());
        assertTrue(r.rawMonitors().isEmpty() && r.javaMonitors().isEmpty());
    }

    @Test
    void noReport() {
        assertNull(LockReportParser.parse(null));
        assertNull(LockReportParser.parse(""));
    }

    @ParameterizedTest
    @ValueSource(strings = {"IntervalTime, 1000,", "Interval, 1000,reportcomplete", "IntervalTime, x,reportcomplete",
                            "IntervalTime, 1000,javaMonitor, 0, 1,reportcomplete"})
    void notAReport(String text) {
        assertThrows(IllegalArgumentException.class, () -> LockReportParser.parse(text));
    }
}
