package com.velmor.java.diagnostics.lumivane.client.serve;

import java.util.ArrayList;
import java.util.List;

/**
 * The last {@code capacity} samples, oldest first. A ring: once full, each new
 * sample takes the place of the oldest, so memory stays constant.
 */
public final class History {
    private final Sample[] ring;
    private int next;
    private int size;

    public History(int capacity) {
        if (capacity < 2) throw new IllegalArgumentException("a history holds at least 2 samples");
        ring = new Sample[capacity];
    }

    public synchronized void add(Sample s) {
        ring[next] = s;
        next = (next + 1) % ring.length;
        if (size < ring.length) size++;
    }

    public int capacity() { return ring.length; }

    public synchronized int size() { return size; }

    /** Every sample held, oldest first. */
    public synchronized List<Sample> all() {
        List<Sample> out = new ArrayList<>(size);
        int start = (next - size + ring.length) % ring.length;
        for (int i = 0; i < size; i++) out.add(ring[(start + i) % ring.length]);
        return out;
    }

    /** The newest sample, or null. */
    public synchronized Sample latest() { return size == 0 ? null : ring[(next - 1 + ring.length) % ring.length]; }
}
