package com.velmor.java.diagnostics.lumivane.client.serve;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The live server's parts that need no target: address rules, token, static files, history and its columns. */
class ServeUnitsTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', nullValues = "null", value = {
        "8080|null|127.0.0.1|8080|",
        "127.0.0.1:8080|null|127.0.0.1|8080|",
        "[::1]:8080|null|0:0:0:0:0:0:0:1|8080|",
        "8080|127.0.0.1|127.0.0.1|8080|",
        "8080|0.0.0.0|0.0.0.0|8080|",
        "0|null|null|0|--port must be from 1 to 65535: 0",
        "65536|null|null|0|--port must be from 1 to 65535: 65536",
        "-3|null|null|0|--port must be from 1 to 65535: -3",
        "http|null|null|0|--port takes N or ADDR:N with a numeric address: http",
        "10.255.1.2:8080|null|null|0|10.255.1.2 is not a loopback address: give --bind 10.255.1.2 to listen on it",
        "0.0.0.0:8080|null|null|0|0.0.0.0 is not a loopback address: give --bind 0.0.0.0 to listen on it",
        "8080|203.0.113.77|null|0|203.0.113.77 is not an address of this machine",
        "8080|localhost|null|0|--bind takes a numeric address: localhost",
        "127.0.0.1:8080|0.0.0.0|null|0|--port names 127.0.0.1 but --bind names 0.0.0.0"})
    void listeningAddresses(String port, String bind, String host, int expectedPort, String refusal) {
        if (refusal != null) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> ServeAddress.of(port, bind));
            assertEquals(refusal, e.getMessage());
            return;
        }
        ServeAddress a = ServeAddress.of(port, bind);
        assertEquals(host, a.address().getHostAddress());
        assertEquals(expectedPort, a.port());
    }

    @Test
    void tokenByQueryOrBearerHeaderOnly() {
        AccessToken t = AccessToken.random();
        assertTrue(t.value().matches("[0-9a-f]{32}"), t.value());
        assertNotEquals(t.value(), AccessToken.random().value());
        assertTrue(t.carriedBy("token=" + t.value(), null));
        assertTrue(t.carriedBy("since=5&token=" + t.value(), null));
        assertTrue(t.carriedBy(null, List.of("Bearer " + t.value())));
        assertTrue(t.carriedBy(null, List.of("Basic eA==", "bearer " + t.value())));
        assertFalse(t.carriedBy(null, null));
        assertFalse(t.carriedBy("", List.of()));
        assertFalse(t.carriedBy("token=" + t.value().substring(1), null));
        assertFalse(t.carriedBy("token=" + t.value() + "0", null));
        assertFalse(t.carriedBy("xtoken=" + t.value(), null));
        assertFalse(t.carriedBy("token=%zz", null));
        assertFalse(t.carriedBy(null, List.of(t.value())));
        assertFalse(t.carriedBy(null, List.of("Basic " + t.value())));
    }

    @ParameterizedTest
    @ValueSource(strings = {"/../README.md", "/..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd",
                            "/static/../index.html", "/./index.html", "/index.html/", "/live.js/../../x", "/LIVE.JS",
                            "/com/velmor/java/diagnostics/lumivane/client/serve/StaticFiles.class", "/StaticFiles.class",
                            "/%69ndex.html", "/index.html%00", "index.html", ""})
    void onlyTheListedFilesAreServed(String path) {
        assertNull(StaticFiles.lookup(path), path);
    }

    @Test
    void theListedFilesAreInTheJar() {
        for (String name : StaticFiles.names()) {
            StaticFiles.File f = StaticFiles.lookup("/" + name);
            assertNotNull(f, name);
            assertTrue(f.bytes().length > 100, name);
        }
        assertTrue(new String(StaticFiles.lookup("/").bytes(), java.nio.charset.StandardCharsets.UTF_8).contains("<title>"));
    }

    static Sample sample(long t, long cpuNanos, long gcCount, long gcMillis, Long locks, Map<String, Integer> states) {
        return new Sample(t, new ProcessFigures(cpuNanos, 1L, 2L, 3L, 4L), List.of(new MemoryPoolFigures("eden", true, t, 2 * t, -1)),
                          List.of(new CollectorFigures("young", gcCount, gcMillis)), states, locks);
    }

    @Test
    void historyIsARingOfConstantSize() {
        History h = new History(3);
        assertNull(h.latest());
        for (int i = 1; i <= 10; i++) {
            h.add(sample(i * 1000L, 0, 0, 0, null, Map.of()));
            assertEquals(Math.min(i, 3), h.size());
            assertEquals(i * 1000L, h.latest().timeMillis());
        }
        assertEquals(List.of(8000L, 9000L, 10000L), h.all().stream().map(Sample::timeMillis).toList());
        assertThrows(IllegalArgumentException.class, () -> new History(1));
    }

    @Test
    @SuppressWarnings("unchecked")
    void columnsWithRatesBetweenNeighbours() {
        List<Sample> all = List.of(sample(1000, 0, 0, 0, null, Map.of("RUNNABLE", 2)),
                                   sample(3000, 1_000_000_000L, 4, 100, 10L, Map.of("RUNNABLE", 1, "PARKED", 3)),
                                   sample(4000, 1_500_000_000L, 5, 300, 40L, Map.of("PARKED", 1)));
        Map<String, Object> c = HistoryColumns.of(all, 0);
        assertEquals(3, c.get("samples"));
        assertEquals(List.of(1.0, 3.0, 4.0), c.get("times"));
        assertEquals(java.util.Arrays.asList(null, 50.0, 50.0), c.get("cpuPercent"));
        assertEquals(java.util.Arrays.asList(null, null, 30.0), c.get("lockWaitsPerSecond"));
        Map<String, Object> gc = ((List<Map<String, Object>>) c.get("collectors")).get(0);
        assertEquals(java.util.Arrays.asList(null, 2.0, 1.0), gc.get("collectionsPerSecond"));
        assertEquals(java.util.Arrays.asList(null, 50.0, 200.0), gc.get("pauseMillisPerSecond"));
        Map<String, Object> pool = ((List<Map<String, Object>>) c.get("pools")).get(0);
        assertEquals(List.of(1000L, 3000L, 4000L), pool.get("usedBytes"));
        assertEquals(Map.of("PARKED", List.of(0, 3, 1), "RUNNABLE", List.of(2, 1, 0)), c.get("threadStates"));
        // Only what is newer than the time asked for, its rates still taken from the sample before.
        Map<String, Object> later = HistoryColumns.of(all, 3000);
        assertEquals(1, later.get("samples"));
        assertEquals(List.of(50.0), later.get("cpuPercent"));
        assertEquals(Map.of("PARKED", List.of(1)), later.get("threadStates"));
    }
}
