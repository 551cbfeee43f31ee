package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.ProcStatusParser;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import java.util.stream.Stream;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** Size lines of a process status text, as the kernel writes them and as it does not. */
class ProcStatusParserTest {
    /** A status text as Linux 6 writes it (abridged), the split of VmRSS included. */
    static final String STATUS = "Name:\tjava\nUmask:\t0022\nState:\tS (sleeping)\nVmPeak:\t 9947116 kB\n"
                                 + "VmRSS:\t  245760 kB\nRssAnon:\t  230400 kB\nRssFile:\t   15104 kB\n"
                                 + "RssShmem:\t     256 kB\nVmData:\t  400000 kB\nThreads:\t21\n";

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "RssAnon|235929600", "RssFile|15466496", "RssShmem|262144", "VmRSS|251658240",
        // A key is a whole name at a line's start: "Rss" is no key of its own.
        "Rss|-1", "VmData|409600000", "Name|-1", "Threads|-1", "Missing|-1"})
    void sizesOfTheLines(String key, long bytes) {
        assertEquals(bytes, ProcStatusParser.bytes(STATUS, key));
    }

    static Stream<Arguments> edgeLines() {
        return Stream.of(
            Arguments.of("first line", "RssAnon:\t12 kB\nRssFile:\t3 kB", 12288L),
            Arguments.of("last line without a newline", "Name:\tx\nRssAnon:\t12 kB", 12288L),
            Arguments.of("blanks instead of a tab", "RssAnon:   7 kB\n", 7168L),
            Arguments.of("zero", "RssAnon:\t0 kB\n", 0L),
            Arguments.of("no unit", "RssAnon:\t12\n", -1L),
            Arguments.of("another unit", "RssAnon:\t12 MB\n", -1L),
            Arguments.of("no number", "RssAnon:\t kB\n", -1L),
            Arguments.of("negative", "RssAnon:\t-12 kB\n", -1L),
            Arguments.of("a fraction", "RssAnon:\t1.5 kB\n", -1L),
            Arguments.of("too long for a long in bytes", "RssAnon:\t9999999999999999 kB\n", -1L),
            Arguments.of("longest taken", "RssAnon:\t999999999999999 kB\n", 1_023_999_999_999_998_976L),
            Arguments.of("key only inside a line", "Name:\tRssAnon: 5 kB\n", -1L),
            Arguments.of("key inside another key", "XRssAnon:\t5 kB\nRssAnon:\t6 kB\n", 6144L),
            Arguments.of("empty text", "", -1L));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("edgeLines")
    void malformedAndEdgeLines(String what, String text, long bytes) {
        assertEquals(bytes, ProcStatusParser.bytes(text, "RssAnon"), what);
    }

    @Test
    void noTextNoFigure() {
        assertEquals(-1, ProcStatusParser.bytes(null, "RssAnon"));
    }
}
