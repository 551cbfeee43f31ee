package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * One reading of the CPU time of the whole VM and of each live thread, with
 * the monotonic time it was taken at; two readings apart give the busiest
 * threads (ThreadCpuClocks).
 */
public record CpuReading(long nanoTime, long processCpuNanos, int processors, List<ThreadCpu> threads) {
    @ConstructorParameters({"nanoTime", "processCpuNanos", "processors", "threads"})
    public CpuReading {
        threads = List.copyOf(threads);
    }

    public long getNanoTime() { return nanoTime; }
    public long getProcessCpuNanos() { return processCpuNanos; }
    public int getProcessors() { return processors; }
    public List<ThreadCpu> getThreads() { return threads; }
}
