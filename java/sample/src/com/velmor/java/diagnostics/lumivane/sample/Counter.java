package com.velmor.java.diagnostics.lumivane.sample;

/** The monitor that the "lv-worker-N" threads contend for. */
public final class Counter {
    long value;
}
