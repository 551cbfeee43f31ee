package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.HeapInspectionParser;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The two histogram sources, live or all, and the VM's inspection text. */
class HeapSourcesTest {
    /** As jcmd GC.class_histogram prints it on 17 and 25 (module suffixes, a hidden class, arrays). */
    static final String INSPECTION = String.join("\n",
        " num     #instances         #bytes  class name (module)",
        "-------------------------------------------------------",
        "   1:          8443         778440  [B (java.base@17.0.13)",
        "   2:          7001         168024  java.lang.String (java.base@17.0.13)",
        "   3:           300          16000  app.Order",
        "   4:             2             48  app.Main$$Lambda/0x0000000800c01000",
        "   5:             1             40  [Ljava.lang.Object; (java.base@17.0.13)",
        "Total         15747         962552", "");

    static final String LIBRARY = "heapused,80\n@@chd@@,Lapp/Order;,64,4\n@@chd@@,Lapp/Empty;,0,0\n@@chd@@,[I,16,1\n";

    @ParameterizedTest
    @CsvSource({"java.lang.String, Ljava/lang/String;", "[I, [I", "[[Ljava.lang.Object;, [[Ljava/lang/Object;",
                "app.Main$$Lambda/0x0000000800c01000, Lapp/Main$$Lambda.0x0000000800c01000;", "Top, LTop;"})
    void externalNamesAsSignatures(String name, String signature) {
        assertEquals(signature, HeapInspectionParser.signature(name));
    }

    @Test
    void inspectionTextAsAHistogram() {
        ClassHistogram h = Heap.fromInspection(INSPECTION, true, 900, 3);
        assertEquals(ClassHistogram.Source.VM_HEAP_INSPECTION, h.source());
        assertTrue(h.live());
        assertEquals(962552, h.heapUsed());
        assertEquals(962552, h.totalBytes());
        assertEquals(15747, h.totalCount());
        assertEquals(5, h.classCount());
        assertEquals(5, h.classesWithInstances());
        assertEquals(900, h.loadedClasses());
        assertEquals(List.of(new ClassEntry("byte[]", "[B", 778440, 8443),
                             new ClassEntry("java.lang.String", "Ljava/lang/String;", 168024, 7001),
                             new ClassEntry("app.Order", "Lapp/Order;", 16000, 300)), h.classes());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "no table",
        "-----\\n   1:  x  8  app.A\\nTotal 1 8\\n",
        "-----\\n   1:  1  8  app.A\\n",
        "-----\\nsomething else\\nTotal 1 8\\n"})
    void inspectionTextsThatDoNotRead(String text) {
        String t = text.replace("\\n", "\n");
        assertThrows(IllegalArgumentException.class, () -> HeapInspectionParser.parse(t));
    }

    /** A VM whose calls are recorded. */
    static final class Vm {
        final List<String> calls = new ArrayList<>();
        String inspectionText = INSPECTION;
        String libraryText = LIBRARY;
        Exception inspectionFails;
        Exception collectionFails;

        Heap heap(boolean inspects) {
            Heap.Inspection inspection = all -> {
                calls.add(all ? "inspect all" : "inspect live");
                if (inspectionFails != null) throw inspectionFails;
                return inspectionText;
            };
            return new Heap(() -> {
                calls.add("walk");
                return libraryText;
            }, inspects ? inspection : null, () -> {
                calls.add("collect");
                if (collectionFails != null) throw collectionFails;
            }, () -> 42);
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // offers inspection | source asked | live | calls | source answered
        "true  |                    | true  | inspect live  | VM_HEAP_INSPECTION",
        "true  |                    | false | inspect all   | VM_HEAP_INSPECTION",
        "true  | AGENT_HEAP_WALK    | true  | collect, walk | AGENT_HEAP_WALK",
        "true  | AGENT_HEAP_WALK    | false | walk          | AGENT_HEAP_WALK",
        "false |                    | true  | collect, walk | AGENT_HEAP_WALK",
        "false |                    | false | walk          | AGENT_HEAP_WALK",
        "true  | VM_HEAP_INSPECTION | true  | inspect live  | VM_HEAP_INSPECTION"})
    void theSourceAndTheCollectionAsAsked(boolean inspects, ClassHistogram.Source asked, boolean live, String calls,
                                         ClassHistogram.Source answered) {
        Vm vm = new Vm();
        ClassHistogram h = vm.heap(inspects).histogram(asked, live, 0).orThrow();
        assertEquals(List.of(calls.split(", ")), vm.calls);
        assertEquals(answered, h.source());
        assertEquals(live, h.live());
        if (answered == ClassHistogram.Source.AGENT_HEAP_WALK) {
            assertEquals(3, h.classCount());
            assertEquals(2, h.classesWithInstances());
            assertEquals(3, h.loadedClasses());
        } else {
            assertEquals(42, h.loadedClasses());
        }
    }

    @Test
    void defaultSourceIsTheInspectionWhereTheVmOffersOne() {
        assertEquals(ClassHistogram.Source.VM_HEAP_INSPECTION, new Vm().heap(true).defaultSource());
        assertEquals(ClassHistogram.Source.AGENT_HEAP_WALK, new Vm().heap(false).defaultSource());
        assertEquals(List.of(ClassHistogram.Source.AGENT_HEAP_WALK), new Vm().heap(false).sources());
        Vm vm = new Vm();
        assertEquals(ClassHistogram.Source.VM_HEAP_INSPECTION, vm.heap(true).histogram(5).orThrow().source());
        assertEquals(List.of("inspect live"), vm.calls);
    }

    static final String RISK = "HotSpot's escape barrier, which it enters, can crash this VM while escape analysis is on";

    /**
     * Where the escape barrier makes the walk unsafe: never the default, refused
     * by name (before anything is called) unless insisted on.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // offers inspection | source asked | insisted | calls (- : refused) | default source
        "true  |                    | false | inspect all | VM_HEAP_INSPECTION",
        "true  | VM_HEAP_INSPECTION | false | inspect all | VM_HEAP_INSPECTION",
        "true  | AGENT_HEAP_WALK    | false | -           | VM_HEAP_INSPECTION",
        "true  | AGENT_HEAP_WALK    | true  | walk        | VM_HEAP_INSPECTION",
        "false |                    | false | -           |",
        "false |                    | true  | -           |",
        "false | AGENT_HEAP_WALK    | false | -           |",
        "false | AGENT_HEAP_WALK    | true  | walk        |"})
    void theWalkOnlyByNameAndInsistedOnWhereTheBarrierCanRun(boolean inspects, ClassHistogram.Source asked,
                                                             boolean insisted, String calls,
                                                             ClassHistogram.Source defaultSource) {
        Vm vm = new Vm();
        Heap heap = vm.heap(inspects).avoidingWalk(RISK);
        assertEquals(defaultSource, heap.defaultSource());
        Outcome<ClassHistogram> h = heap.histogram(asked, false, 0, insisted);
        if (calls.equals("-")) {
            assertEquals(Outcome.Status.NOT_OFFERED, h.status());
            assertEquals(List.of(), vm.calls);
            assertTrue(h.message().startsWith("the agent's heap walk"), h.message());
            assertTrue(h.message().contains(" is refused: " + RISK + "; "), h.message());
            assertTrue(h.message().endsWith("add --unsafe-on-this-vm (agent option unsafeOnThisVm)"
                                            + " (see docs/hotspot-escape-barrier.md)"), h.message());
        } else {
            assertEquals(List.of(calls), vm.calls);
        }
    }

    @Test
    void failuresAreOutcomesWithTheVmsReason() {
        Vm none = new Vm();
        Outcome<ClassHistogram> notOffered = none.heap(false).histogram(ClassHistogram.Source.VM_HEAP_INSPECTION, true, 0);
        assertEquals(Outcome.Status.NOT_OFFERED, notOffered.status());
        assertEquals("the VM's own heap inspection is not offered by this VM", notOffered.message());
        assertEquals(List.of(), none.calls);

        Vm refusing = new Vm();
        refusing.inspectionFails = new javax.management.MBeanException(new IllegalStateException("heap inspection refused"));
        Outcome<ClassHistogram> failed = refusing.heap(true).histogram(null, true, 0);
        assertEquals(Outcome.Status.FAILED, failed.status());
        assertEquals("the VM's heap inspection failed: heap inspection refused", failed.message());

        Vm garbled = new Vm();
        garbled.inspectionText = "no table here";
        assertEquals(Outcome.Status.FAILED, garbled.heap(true).histogram(null, false, 0).status());

        Vm noGc = new Vm();
        noGc.collectionFails = new IllegalStateException("GC refused");
        Outcome<ClassHistogram> gc = noGc.heap(false).histogram(null, true, 0);
        assertEquals("the full collection before the heap walk failed: GC refused", gc.message());
        assertEquals(List.of("collect"), noGc.calls);

        Vm noWalk = new Vm();
        noWalk.libraryText = null;
        assertEquals(Outcome.Status.FAILED, noWalk.heap(false).histogram(null, false, 0).status());
    }
}
