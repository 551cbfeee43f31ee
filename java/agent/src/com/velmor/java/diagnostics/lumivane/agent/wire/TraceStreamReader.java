package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * Splits the array drained by {@link TraceSubscriberDataProvider#getTraceBuffers(int)}
 * into its records: trace records ("LVTB", a big-endian 64-bit length, the
 * VM's trace buffer) and dropped-buffers records ("LVDB", length 4, a
 * big-endian 32-bit count of deliveries that lost data).
 */
public final class TraceStreamReader {
    private TraceStreamReader() {}

    /** Kind of a record. */
    public enum Type {
        /** One VM trace buffer. */
        TRACE,
        /** A count of deliveries that lost data before this drain. */
        DROPPED
    }

    /** One record of a drained array. */
    public static final class Record {
        private final Type type;
        private final byte[] payload;
        private final int droppedCount;

        Record(Type type, byte[] payload, int droppedCount) {
            this.type = type;
            this.payload = payload;
            this.droppedCount = droppedCount;
        }

        public Type type() { return type; }

        /** The payload bytes (a copy): the VM's trace buffer, or the 4 count bytes. */
        public byte[] payload() { return payload.clone(); }

        /** For a DROPPED record the count of lost deliveries, else 0. */
        public int droppedCount() { return droppedCount; }

        @Override public String toString() {
            return type == Type.DROPPED ? "LVDB(" + droppedCount + ")" : "LVTB(" + payload.length + " bytes)";
        }
    }

    /**
     * The records of {@code drained} in order; an empty list for an empty or
     * null array.
     *
     * @throws IllegalArgumentException when the array is not a sequence of whole records
     */
    public static List<Record> parse(byte[] drained) {
        if (drained == null || drained.length == 0) return Collections.emptyList();
        List<Record> records = new ArrayList<>();
        int at = 0;
        while (at < drained.length) {
            if (drained.length - at < 12) throw new IllegalArgumentException("truncated record header at " + at);
            String magic = new String(drained, at, 4, java.nio.charset.StandardCharsets.US_ASCII);
            long length = readLong(drained, at + 4);
            if (length < 0 || length > drained.length - at - 12) {
                throw new IllegalArgumentException("record at " + at + " claims " + length + " bytes");
            }
            int start = at + 12;
            byte[] payload = Arrays.copyOfRange(drained, start, start + (int) length);
            if (magic.equals("LVTB")) {
                records.add(new Record(Type.TRACE, payload, 0));
            } else if (magic.equals("LVDB")) {
                if (length != 4) throw new IllegalArgumentException("dropped-buffers record of " + length + " bytes");
                records.add(new Record(Type.DROPPED, payload, readInt(drained, start)));
            } else {
                throw new IllegalArgumentException("unknown record magic at " + at);
            }
            at = start + (int) length;
        }
        return records;
    }

    /** Sum of the drop counts of the DROPPED records among {@code records}. */
    public static long droppedCount(List<Record> records) {
        long sum = 0;
        for (Record r : records) sum += r.droppedCount();
        return sum;
    }

    private static int readInt(byte[] b, int at) {
        return ((b[at] & 0xff) << 24) | ((b[at + 1] & 0xff) << 16) | ((b[at + 2] & 0xff) << 8) | (b[at + 3] & 0xff);
    }

    private static long readLong(byte[] b, int at) {
        return ((long) readInt(b, at) << 32) | (readInt(b, at + 4) & 0xffffffffL);
    }
}
