package com.velmor.java.diagnostics.lumivane.client.output;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.fasterxml.jackson.core.SerializableString;
import com.fasterxml.jackson.core.io.CharacterEscapes;
import com.fasterxml.jackson.core.io.SerializedString;
import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.SerializationFeature;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

/**
 * The --json documents come from the channel's JSON writer; their text is
 * what the client printed with Jackson before, to the byte, for every record
 * the commands print and for every UTF-16 unit (C0, DEL, C1, quotes, format
 * and separator characters, surrogates, the rest of the BMP). Jackson, set up as the client had it, is the reference here.
 */
class JsonDocumentTest {
    /** The client's former --json writer: Jackson indented, DEL and what Terminal escapes too. */
    static final ObjectMapper FORMER = new ObjectMapper().enable(SerializationFeature.INDENT_OUTPUT);

    static {
        FORMER.getFactory().setCharacterEscapes(new CharacterEscapes() {
            private static final long serialVersionUID = 1L;
            private final int[] ascii = standardAsciiEscapesForJSON();

            {
                ascii[0x7f] = ESCAPE_STANDARD;
            }

            @Override public int[] getEscapeCodesForAscii() { return ascii; }

            @Override public SerializableString getEscapeSequence(int ch) {
                return Terminal.escaped(ch) ? new SerializedString(String.format("\\u%04x", ch)) : null;
            }
        });
    }

    static String every() {
        StringBuilder b = new StringBuilder();
        for (int c = 0; c <= 0xffff; c++) b.append((char) c);
        return b.append("\ud83d\ude00 \udb40\udc01 \ud800 \"quoted\" back\\slash /").toString();
    }

    static String printed(Object doc) {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        new Out(new PrintStream(b, true, StandardCharsets.UTF_8), true).json(doc);
        return b.toString(StandardCharsets.UTF_8);
    }

    static String former(Object doc) throws Exception {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        new PrintStream(b, true, StandardCharsets.UTF_8).println(FORMER.writeValueAsString(doc));
        return b.toString(StandardCharsets.UTF_8);
    }

    @Test
    void everyCommandsDocumentAsBefore() throws Exception {
        String all = every();
        ThreadReport threads = new ThreadReport(ThreadReport.Source.NATIVE, List.of(
            new ThreadEntry(all, 5, "RUNNABLE", true, List.of("a", all), null),
            new ThreadEntry("main", 10, "WAITING", false, List.of(), "java.lang.Object@1")));
        ClassHistogram h = new ClassHistogram(ClassHistogram.Source.AGENT_HEAP_WALK, true, 1, 920, 7, 4, 3, -1,
                                              List.of(new ClassEntry("int[]", "[I", 832, 2), new ClassEntry(all, "L" + all + ";", 8, 1)));
        MemoryReport counters = new MemoryReport(Source.NATIVE_MEMORY_TRACKING, List.of("A", "B", "C", "D"),
            List.of(new MemoryCategory("Total", 1, 2, 3, 4, -1, 1, -1), new MemoryCategory(all, -1, Long.MAX_VALUE, Long.MIN_VALUE, 0, 0, -1, -1)),
            "");
        ProcessFigures f = new ProcessFigures(1L, null, 3L, 4L, 5L, null, 7L, 8L, 9L, 10L, 11L, 12L, 13L);
        List<Object> docs = new ArrayList<>(List.of(
            JsonRecords.threads(7, threads), JsonRecords.histogram(7, h), JsonRecords.memoryReport(7, counters),
            JsonRecords.counters(7, counters.categories()), JsonRecords.process(7, f),
            Out.object("pid", 7, "source", "JFR", "seconds", 5, "locks", List.of(
                new LockEntry(LockEntry.Kind.JAVA, all, 1200, 1000, 250, 200, 0, 0, 25, 12.5, 7),
                new LockEntry(LockEntry.Kind.SYSTEM, "x", 0, 0, 0, 0, 0, 0, Double.NaN, 0.1, Double.POSITIVE_INFINITY))),
            Out.object("vms", List.of(), "empty", Map.of(), "nested", List.of(List.of(1, 2), List.of(), Map.of("k", List.of(Map.of())))),
            Out.object("pools", List.of(new MemoryPoolFigures("Eden", true, 1, 2, -1)),
                       "gcs", List.of(new CollectorFigures("G1 Young", 3, 4)), "longs", new long[] {1, -2}, "doubles", new double[] {0.5, 1e300},
                       "container", null, "flag", false, all, all),
            Out.object("records", List.of(threads, h, counters, f))));
        Map<String, Object> version = new LinkedHashMap<>(Out.object("pid", 7L, "client", "1.0", "optionWarnings", List.of("w")));
        version.put("container", Out.object("namespacePid", 1, "root", "/proc/9/root", "copiedByThisCommand", true));
        docs.add(version);
        for (Object doc : docs) assertEquals(former(doc), printed(doc), doc.toString());
    }

    /** What a strict reader gets back is the text as it was, control characters and all. */
    @Test
    void aStrictReaderGetsTheExactText() throws Exception {
        String all = every();
        JsonNode back = new ObjectMapper().readTree(printed(Out.object("name", all)));
        assertEquals(all, back.get("name").asText());
    }

    @Test
    void aTypeTheWriterDoesNotKnowIsRefused() {
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> printed(Out.object("x", new Object())));
        assertEquals("cannot write JSON: an answer of type java.lang.Object cannot travel over the channel", e.getMessage());
    }
}
