package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterParser;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The memory counter parser on texts as the library's own tests expect them. */
class MemoryCounterParserTest {
    @Test
    void threeCategoriesWithLinksAndSignedCounters() {
        List<MemoryCounterParser.Category> c = MemoryCounterParser.parse(
            "memcounterinfo, JRE, 4096, 2, 8192, 3, -1, 1, 2\n"
            + "memcounterinfo, Classes, 100, 1, -9223372036854775803, -1, 0, -1, 2\n"
            + "memcounterinfo, Threads, 0, 0, 0, 0, -1, -1, -1\n");
        assertEquals(3, c.size());
        assertEquals("JRE", c.get(0).name);
        assertArrayEquals(new long[] {4096, 2, 8192, 3}, c.get(0).counters);
        assertArrayEquals(new int[] {-1, 1, 2}, c.get(0).links);
        assertArrayEquals(new long[] {100, 1, -9223372036854775803L, -1}, c.get(1).counters);
        assertArrayEquals(new int[] {0, -1, 2}, c.get(1).links);
        assertArrayEquals(new int[] {-1, -1, -1}, c.get(2).links);
    }

    @Test
    void extremeCountersAndANameWithTheSeparator() {
        List<MemoryCounterParser.Category> c = MemoryCounterParser.parse(
            "memcounterinfo, NULL, 9223372036854775807, -9223372036854775808, 7, 8, -1, -1, -1\n"
            + "memcounterinfo, a, b, 1, 2, 3, 4, 0, 1, -1\n");
        assertArrayEquals(new long[] {Long.MAX_VALUE, Long.MIN_VALUE, 7, 8}, c.get(0).counters);
        assertEquals("a, b", c.get(1).name);
    }

    @ParameterizedTest
    @ValueSource(strings = {"memcounterinfo, A, 1, 2, 3, 4, -1, -1\n", "counter, A, 1, 2, 3, 4, -1, -1, -1\n",
                            "memcounterinfo, A, 1, 2, x, 4, -1, -1, -1\n", "memcounterinfo, A, 1, 2, 3, 4, -2, -1, -1\n"})
    void aBadLineMakesTheWholeTextUnreadable(String line) {
        assertNull(MemoryCounterParser.parse("memcounterinfo, B, 1, 2, 3, 4, -1, -1, -1\n" + line));
    }
}
