package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/**
 * One memory pool of the VM, as its MemoryPoolMXBean reads it: name, whether
 * it belongs to the heap, and its used, committed and maximum sizes in bytes
 * (maximum -1 when the pool has none).
 */
public record MemoryPoolFigures(String name, boolean heap, long usedBytes, long committedBytes, long maxBytes) {
    @ConstructorParameters({"name", "heap", "usedBytes", "committedBytes", "maxBytes"})
    public MemoryPoolFigures {}

    public String getName() { return name; }
    public boolean isHeap() { return heap; }
    public long getUsedBytes() { return usedBytes; }
    public long getCommittedBytes() { return committedBytes; }
    public long getMaxBytes() { return maxBytes; }
}
