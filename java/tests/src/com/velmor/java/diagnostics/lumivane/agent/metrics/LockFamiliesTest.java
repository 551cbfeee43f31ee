package com.velmor.java.diagnostics.lumivane.agent.metrics;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.engines.LockTally;
import com.velmor.java.diagnostics.lumivane.agent.engines.RunningLocks;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import java.time.Instant;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Lock waits by kind and class in both formats, and nothing at all while the stream is off. */
class LockFamiliesTest {
    static final List<LockTally.ClassTotal> TOTALS = List.of(
        new LockTally.ClassTotal(ContentionEntry.Kind.MONITOR_ENTER, "lvtest.Ledger", 12, 1_500_000_000L),
        new LockTally.ClassTotal(ContentionEntry.Kind.LOCK_PARK, "java.util.concurrent.locks.ReentrantLock$NonfairSync", 3, 250_000),
        new LockTally.ClassTotal(ContentionEntry.Kind.CONDITION_WAIT, "a\"b\\c", 1, 0),
        new LockTally.ClassTotal(ContentionEntry.Kind.MONITOR_WAIT, LockTally.OTHERS, 7, 7_000_000_000L));

    static final Instant SINCE = Instant.ofEpochMilli(1_700_000_000_250L);

    static String written(List<LockTally.ClassTotal> totals, boolean openMetrics) {
        MetricsWriter w = new MetricsWriter(openMetrics);
        LockFamilies.write(totals == null ? null : new RunningLocks(SINCE, totals), w);
        return w.families();
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void bothFamiliesByKindAndClass(boolean openMetrics) {
        String text = written(TOTALS, openMetrics);
        String waits = openMetrics ? "lumivane_lock_waits" : "lumivane_lock_waits_total";
        String seconds = openMetrics ? "lumivane_lock_wait_seconds" : "lumivane_lock_wait_seconds_total";
        List<String> lines = text.lines().toList();
        assertTrue(lines.get(0).startsWith("# HELP " + waits + " Lock waits while lock sampling is switched on"), text);
        assertEquals("# TYPE " + waits + " counter", lines.get(1));
        assertTrue(lines.contains("# TYPE " + seconds + " counter"), text);
        assertEquals(openMetrics, lines.contains("# UNIT " + seconds + " seconds"), text);
        for (String sample : List.of(
                 "lumivane_lock_waits_total{kind=\"monitor_enter\",class=\"lvtest.Ledger\"} 12",
                 "lumivane_lock_waits_total{kind=\"lock_park\",class=\"java.util.concurrent.locks.ReentrantLock$NonfairSync\"} 3",
                 "lumivane_lock_waits_total{kind=\"condition_wait\",class=\"a\\\"b\\\\c\"} 1",
                 "lumivane_lock_waits_total{kind=\"monitor_wait\",class=\"(others)\"} 7",
                 "lumivane_lock_wait_seconds_total{kind=\"monitor_enter\",class=\"lvtest.Ledger\"} 1.5",
                 "lumivane_lock_wait_seconds_total{kind=\"lock_park\",class=\"java.util.concurrent.locks.ReentrantLock$NonfairSync\"} 2.5E-4",
                 "lumivane_lock_wait_seconds_total{kind=\"monitor_wait\",class=\"(others)\"} 7.0")) {
            String name = sample.substring(0, sample.indexOf('{'));
            String value = sample.substring(sample.lastIndexOf(' ') + 1);
            String series = sample.substring(0, sample.lastIndexOf(' '));
            String line = lines.stream().filter(l -> l.startsWith(series + " ")).findFirst().orElse(null);
            assertTrue(line != null, "no " + series + " in\n" + text);
            assertEquals(Double.parseDouble(value), Double.parseDouble(line.substring(series.length() + 1)), 1e-12, line);
            assertTrue(name.endsWith("_total"));
        }
        // In OpenMetrics each counter says since when it counts: the session's start.
        for (String created : List.of("lumivane_lock_waits_created{kind=\"monitor_enter\",class=\"lvtest.Ledger\"} ",
                                      "lumivane_lock_wait_seconds_created{kind=\"monitor_wait\",class=\"(others)\"} ")) {
            String line = lines.stream().filter(l -> l.startsWith(created)).findFirst().orElse(null);
            assertEquals(openMetrics, line != null, created + " in\n" + text);
            if (line != null) assertEquals(1_700_000_000.25, Double.parseDouble(line.substring(created.length())), 1e-6, line);
        }
        // One series a family for each kind and class (and its _created in OpenMetrics), never more.
        assertEquals((openMetrics ? 4 : 2) * TOTALS.size(), lines.stream().filter(l -> !l.startsWith("#")).count(), text);
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void nothingWhileTheStreamIsOffOrHasSeenNoEvent(boolean openMetrics) {
        assertEquals("", written(null, openMetrics));
        assertEquals("", written(List.of(), openMetrics));
    }
}
