package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The class histogram parser on reports as the library's own tests expect them. */
class ClassHistogramParserTest {
    @Test
    void heapLineThenOneLinePerClassInReportOrder() {
        ClassHistogramParser.Histogram h = ClassHistogramParser.parse(
            "heapused,920\n@@chd@@,Lapp/First;,64,4\n@@chd@@,Lapp/Empty;,0,0\n@@chd@@,[I,832,2\n@@chd@@,[Ljava/lang/String;,24,1\n");
        assertEquals(920, h.heapUsed);
        List<String> lines = new ArrayList<>();
        for (ClassHistogramParser.ClassRecord c : h.classes) lines.add(c.toString());
        assertEquals(List.of("Lapp/First;,64,4", "Lapp/Empty;,0,0", "[I,832,2", "[Ljava/lang/String;,24,1"), lines);
    }

    @Test
    void aNameWithCommasAndANegativeHeapTotal() {
        ClassHistogramParser.Histogram h = ClassHistogramParser.parse("heapused,-8\n@@chd@@,La,b;,8,1\n");
        assertEquals(-8, h.heapUsed);
        assertEquals("La,b;", h.classes.get(0).signature);
        assertEquals(8, h.classes.get(0).bytes);
        assertEquals(1, h.classes.get(0).objects);
    }

    @Test
    void countsBeyondAnIntAndAReportWithoutClasses() {
        ClassHistogramParser.Histogram h = ClassHistogramParser.parse(
            "heapused,3221225488\n@@chd@@,[J,3221225472,3\n@@chd@@,La,b/C,d;,16,1\n@@chd@@,LEmpty;,0,0\n");
        assertEquals(3221225488L, h.heapUsed);
        List<String> lines = new ArrayList<>();
        for (ClassHistogramParser.ClassRecord c : h.classes) lines.add(c.toString());
        assertEquals(List.of("[J,3221225472,3", "La,b/C,d;,16,1", "LEmpty;,0,0"), lines);
        assertEquals(0, h.classes.get(2).objects);
        assertEquals(0, h.classes.get(2).bytes);
        assertEquals(List.of(), ClassHistogramParser.parse("heapused,0\n").classes);
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "heapused,1", "heap,1\n", "heapused,x\n", "heapused,1\n@@chd@@,LA;,8\n", "heapused,1\nLA;,8,1\n",
                            "@@chd@@,LA;,1,1\n", "heapused,1\n@@chd@@,LA;,1\n", "heapused,1\nother,LA;,1,1\n",
                            "heapused,1\n@@chd@@,LA;,1,z\n"})
    void notAReport(String text) {
        assertThrows(IllegalArgumentException.class, () -> ClassHistogramParser.parse(text));
    }

    @Test
    void noTextIsNoReport() {
        assertThrows(IllegalArgumentException.class, () -> ClassHistogramParser.parse(null));
    }
}
