package com.velmor.java.diagnostics.lumivane.agent.api;

/** The capabilities that depend on what the VM offers, with the words used when one is missing. */
public enum Feature {
    TRACE("trace data is"),
    VERBOSE_GC("verbose GC capture is"),
    LOCK_STATISTICS("lock statistics are"),
    DUMP_OPTIONS("dump options are"),
    MEMORY_COUNTERS("native memory counters are"),
    HEAP_INSPECTION("the VM's own heap inspection is");

    private final String subject;

    Feature(String subject) { this.subject = subject; }

    /** E.g. "lock statistics are not offered by this VM". */
    public String notOffered() { return subject + " not offered by this VM"; }
}
