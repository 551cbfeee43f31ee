package com.velmor.java.diagnostics.lumivane.agent.wire;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * What one scrape exposes. Any part may be null: it is then left out (a VM
 * without native memory counters, lock sampling switched off, a target that
 * no longer answers). {@code threadSource} names where the thread states came
 * from, for the metric's help text. {@code nativeMemory} holds the vendor
 * extension's counters; {@code nativeMemoryTracking} the categories of the
 * VM's Native Memory Tracking summary (reserved and committed bytes first,
 * under the "Total" root), for a VM without the extension.
 */
public record MetricsFigures(String threadSource, Map<String, Integer> threadStates, ProcessFigures process,
                             List<MemoryPoolFigures> pools, List<CollectorFigures> collectors,
                             List<MemoryCategory> nativeMemory, List<MemoryCategory> nativeMemoryTracking,
                             Long lockContentions, Boolean targetUp) {

    /** Threads counted by their state text, in name order. */
    public static Map<String, Integer> countStates(List<ThreadEntry> threads) {
        Map<String, Integer> counts = new TreeMap<>();
        for (ThreadEntry t : threads) counts.merge(t.state(), 1, Integer::sum);
        return counts;
    }
}
