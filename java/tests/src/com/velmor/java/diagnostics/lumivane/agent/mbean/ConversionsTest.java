package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.lang.management.MemoryUsage;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The library's texts and numbers turned into the typed API's records. */
class ConversionsTest {
    @ParameterizedTest
    @CsvSource({"Ljava/lang/String;, java.lang.String", "[I, int[]", "[[Ljava/lang/Object;, java.lang.Object[][]",
                "[Z, boolean[]", "Lcom/example/Outer$Inner;, com.example.Outer$Inner", "NULL, NULL", "[Q, [Q"})
    void signaturesAsClassNames(String signature, String name) {
        assertEquals(name, Signatures.toClassName(signature));
    }

    @Test
    void histogramSortedByBytesWithTotalsOverAllClasses() {
        ClassHistogram h = Heap.fromLibrary(
            "heapused,920\n@@chd@@,Lapp/First;,64,4\n@@chd@@,Lapp/Empty;,0,0\n@@chd@@,[I,832,2\n@@chd@@,[Ljava/lang/String;,24,1\n", 2);
        assertEquals(920, h.heapUsed());
        assertEquals(920, h.totalBytes());
        assertEquals(7, h.totalCount());
        assertEquals(4, h.classCount());
        assertEquals(List.of(new ClassEntry("int[]", "[I", 832, 2), new ClassEntry("app.First", "Lapp/First;", 64, 4)), h.classes());
        assertEquals(4, Heap.fromLibrary("heapused,920\n@@chd@@,LA;,1,1\n@@chd@@,LB;,1,2\n@@chd@@,LC;,2,1\n@@chd@@,LD;,0,0\n", 0)
            .classes().size());
        assertEquals(List.of("C", "B", "A", "D"), Heap.fromLibrary(
            "heapused,4\n@@chd@@,LA;,1,1\n@@chd@@,LB;,1,2\n@@chd@@,LC;,2,1\n@@chd@@,LD;,0,0\n", 0)
            .classes().stream().map(ClassEntry::className).toList());
    }

    @Test
    void histogramFailureIsAnOutcomeNotANull() {
        Outcome<ClassHistogram> o = new Heap(() -> null).histogram(10);
        assertEquals(Outcome.Status.FAILED, o.status());
        assertEquals(java.util.Optional.empty(), o.value());
    }

    @Test
    void processFiguresWithoutMinusOnes() {
        ProcessFigures f = new ProcessStats(() -> 12, () -> 4096, () -> -1, () -> 0, () -> 8192,
                                            () -> "Name:\tjava\nRssAnon:\t  6 kB\nRssFile:\t2 kB\nRssShmem:\t0 kB\n",
                                            () -> new MemoryUsage(1024, 300, 2048, -1),
                                            () -> new MemoryUsage(0, 500, 700, 4096)).figures();
        assertEquals(new ProcessFigures(1200L, 4096L, null, 0L, 8192L, 6144L, 2048L, 0L, 300L, 2048L, null, 500L, 700L), f);
        assertEquals(java.util.OptionalLong.empty(), f.virtualMemory());
    }

    @Test
    void processFiguresWithoutTheirSources() {
        // No status text (not Linux) and no memory usages: those figures unknown, the library's kept.
        ProcessFigures f = new ProcessStats(() -> -1, () -> 1, () -> 2, () -> 3, () -> 4, () -> null, () -> null,
                                            () -> null).figures();
        assertEquals(new ProcessFigures(null, 1L, 2L, 3L, 4L), f);
        // A status text without the split (kernels before 4.5) gives no split either.
        ProcessFigures old = new ProcessStats(() -> 1, () -> 1, () -> 2, () -> 3, () -> 4, () -> "Name:\tjava\nVmRSS:\t4 kB\n",
                                              () -> null, () -> null).figures();
        assertNull(old.residentAnonymousBytes());
        assertNull(old.residentFileBytes());
        assertNull(old.residentSharedMemoryBytes());
    }

    @Test
    void memoryCategoriesOfferedOrNot() {
        MemoryCounters off = new MemoryCounters(() -> false, () -> "never asked");
        assertEquals("native memory counters are not offered by this VM", off.categories().message());
        MemoryCounters on = new MemoryCounters(() -> true, () -> "memcounterinfo, JRE, 4096, 2, 8192, 3, -1, 1, 2\n");
        assertEquals(List.of(new MemoryCategory("JRE", 4096, 2, 8192, 3, -1, 1, 2)), on.categories().orThrow());
        assertEquals(Outcome.Status.FAILED, new MemoryCounters(() -> true, () -> null).categories().status());
        assertEquals(Outcome.Status.FAILED, new MemoryCounters(() -> true, () -> "garbage\n").categories().status());
    }

    @Test
    void methodPointersAsPrintedByTheCLibrary() {
        assertArrayEquals(new long[] {0x7f12ab, 0, 0xffffffffffff0010L},
                          MethodDictionary.parsePointers("0x7f12ab,(nil),0xffffffffffff0010,"));
        assertArrayEquals(new long[0], MethodDictionary.parsePointers(""));
        for (String bad : new String[] {"0x12,garbage,", "0x,", "0x12,0x10000000000000000,", "(nil),-0x5,"}) {
            assertNull(MethodDictionary.parsePointers(bad), bad);
        }
    }

    @Test
    void methodNamesFromTheBufferByOffset() {
        byte[] names = "run\0app/Task\0".getBytes(StandardCharsets.UTF_8);
        List<MethodName> m = MethodDictionary.answers(new long[] {1, 2}, new int[] {0, 7}, new int[] {0, 99}, new int[] {4, 99},
                                                      java.util.Arrays.copyOf(names, 64));
        assertEquals(new MethodName(1, 0, "app/Task", "run"), m.get(0));
        assertEquals(new MethodName(2, 7, null, null), m.get(1));
        assertNull(m.get(1).className());
    }
}
