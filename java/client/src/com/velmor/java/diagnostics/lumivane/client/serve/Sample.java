package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import java.util.List;
import java.util.Map;

/**
 * One sample of the target, as the history keeps it: cumulative figures as
 * the agent gave them (rates are worked out between neighbours when read).
 * {@code lockContentions} is null while lock sampling is off;
 * {@code lockWaitNanos}, the time those contended waits took, only where the
 * standard VM's source gives it (JDK Flight Recorder), else null as well.
 */
public record Sample(long timeMillis, ProcessFigures process, List<MemoryPoolFigures> pools,
                     List<CollectorFigures> collectors, Map<String, Integer> threadStates, Long lockContentions,
                     Long lockWaitNanos) {
    public Sample {
        pools = List.copyOf(pools);
        collectors = List.copyOf(collectors);
        threadStates = Map.copyOf(threadStates);
    }

    /** A sample without the lock wait time. */
    public Sample(long timeMillis, ProcessFigures process, List<MemoryPoolFigures> pools, List<CollectorFigures> collectors,
                  Map<String, Integer> threadStates, Long lockContentions) {
        this(timeMillis, process, pools, collectors, threadStates, lockContentions, null);
    }
}
