package com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory;

/** The VM's native memory counters by category, as "memcounterinfo" lines. */
public final class MemoryCounterDataProvider {
    private MemoryCounterDataProvider() {}

    /** Whether the VM offers its memory categories. */
    public static native boolean isSupported();

    /**
     * One line per category, "memcounterinfo, name, c1, c2, c3, c4, l1, l2, l3",
     * each ending in a newline; null when the VM has none or the read failed.
     */
    public static native String getMemoryCounters();
}
