package com.velmor.java.diagnostics.lumivane.sample;

/** Short-lived garbage made by the workers, so the heap keeps moving. */
public final class Event {
    final long stamp;
    final byte[] payload;

    Event(long stamp) {
        this.stamp = stamp;
        this.payload = new byte[64];
    }
}
