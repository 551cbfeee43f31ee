package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The drained-array reader on arrays laid out as the library's own tests expect them. */
class TraceStreamReaderTest {
    static byte[] record(String magic, byte[] payload) {
        return ByteBuffer.allocate(12 + payload.length).put(magic.getBytes(StandardCharsets.US_ASCII))
            .putLong(payload.length).put(payload).array();
    }

    @Test
    void droppedRecordThenTraceRecordsOldestFirst() {
        byte[] dropped = {'L', 'V', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 5};
        byte[] a = new byte[1000];
        a[0] = 1;
        byte[] b = {9, 8, 7};
        byte[] drained = ByteBuffer.allocate(16 + 1012 + 15).put(dropped).put(record("LVTB", a)).put(record("LVTB", b)).array();
        List<TraceStreamReader.Record> r = TraceStreamReader.parse(drained);
        assertEquals(3, r.size());
        assertEquals(TraceStreamReader.Type.DROPPED, r.get(0).type());
        assertEquals(5, r.get(0).droppedCount());
        assertArrayEquals(a, r.get(1).payload());
        assertArrayEquals(b, r.get(2).payload());
        assertEquals(5, TraceStreamReader.droppedCount(r));
        // The length field of a 1000-byte record, as the subscriber writes it.
        assertArrayEquals(new byte[] {0, 0, 0, 0, 0, 0, 3, (byte) 0xE8}, java.util.Arrays.copyOfRange(drained, 20, 28));
    }

    @Test
    void anEmptyDrainHasNoRecords() {
        assertTrue(TraceStreamReader.parse(new byte[0]).isEmpty());
    }

    @Test
    void partialOrForeignRecordsAreRefused() {
        byte[] whole = record("LVTB", new byte[] {1, 2, 3});
        assertThrows(IllegalArgumentException.class, () -> TraceStreamReader.parse(java.util.Arrays.copyOf(whole, 14)));
        assertThrows(IllegalArgumentException.class, () -> TraceStreamReader.parse(record("XXXX", new byte[] {1})));
        assertThrows(IllegalArgumentException.class, () -> TraceStreamReader.parse(record("LVDB", new byte[] {1})));
    }
}
