package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Which VM a channel belongs to: the start time read from a stat line whose
 * name holds parentheses and spaces, a time namespace's shift, the tick of
 * slack, and the identity as requests and answers carry it.
 */
class VmIdentityTest {
    static final String TAIL = " S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 30 0 %d 4000000 900 18446744073709551615";

    @Test
    void theStartTimeIsField22CountedAfterTheName() throws IOException {
        record Case(String name, long start) {}
        for (Case c : List.of(new Case("java", 4242), new Case("a) S 9 9 9 (b", 77), new Case("", 0), new Case("x y ) z", 123456789))) {
            assertEquals(c.start(), VmIdentity.startTicksOf("1 (" + c.name() + ")" + String.format(TAIL, c.start())), c.name());
        }
        for (String bad : List.of("", "1 (java) S 1", "1 (java" + String.format(TAIL, 5), "1 (java) S x")) {
            assertThrows(IOException.class, () -> VmIdentity.startTicksOf(bad), bad);
        }
    }

    @Test
    void aTimeNamespacesBootTimeShiftIsTakenOut() throws IOException {
        Path f = Files.createTempFile("lvtimens", "");
        try {
            record Case(String text, long ticks) {}
            for (Case c : List.of(new Case("monotonic 0 0\nboottime 0 0\n", 0), new Case("monotonic 5 0\nboottime 3 250000000\n", 325),
                                  new Case("1 0 0\n7 -2 0\n", -200), new Case("garbage\n", 0))) {
                Files.writeString(f, c.text());
                assertEquals(c.ticks(), VmIdentity.shiftTicks(f), c.text());
            }
        } finally {
            Files.delete(f);
        }
        assertEquals(0, VmIdentity.shiftTicks(Path.of("/nonexistent/timens_offsets")));
    }

    @Test
    void theSameVmIsTheSamePidStartedWithinATick() throws IOException {
        VmIdentity v = new VmIdentity(1, 5000);
        assertTrue(v.sameAs(1, 5000));
        assertTrue(v.sameAs(1, 5001));
        assertTrue(v.sameAs(1, 4999));
        assertFalse(v.sameAs(1, 5002));
        assertFalse(v.sameAs(2, 5000));
        VmIdentity self = VmIdentity.self();
        assertEquals(ProcessHandle.current().pid(), self.pid);
        assertTrue(VmIdentity.of(Path.of("/proc", Long.toString(self.pid)), self.pid).sameAs(self.pid, self.startTicks));
    }

    @Test
    void theIdentityTravelsAsAnObjectOfPidAndStart() {
        VmIdentity v = new VmIdentity(7, 123);
        assertEquals("{\"pid\":7,\"start\":123}", v.json());
        VmIdentity back = VmIdentity.from(JsonReader.read(v.json()));
        assertEquals(7, back.pid);
        assertEquals(123, back.startTicks);
        for (String bad : List.of("{\"pid\":7}", "{\"pid\":7,\"start\":1.5}", "{\"pid\":\"7\",\"start\":1}", "[7,123]",
                                  "{\"pid\":7,\"start\":1,\"x\":1}", "null")) {
            assertNull(VmIdentity.from(JsonReader.read(bad)), bad);
        }
    }
}
