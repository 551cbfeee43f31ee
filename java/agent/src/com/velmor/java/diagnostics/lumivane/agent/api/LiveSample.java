package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * What a live view samples every interval, in one answer so that it costs the
 * VM one call: the thread listing, the process figures, the memory pools and
 * the collectors. A part that could not be read is null (threads, process)
 * or empty (pools, collectors), with the reason in {@code problems}.
 */
public record LiveSample(ThreadReport threads, ProcessFigures process, List<MemoryPoolFigures> pools,
                         List<CollectorFigures> collectors, List<String> problems) {
    @ConstructorParameters({"threads", "process", "pools", "collectors", "problems"})
    public LiveSample {
        pools = pools == null ? List.of() : List.copyOf(pools);
        collectors = collectors == null ? List.of() : List.copyOf(collectors);
        problems = problems == null ? List.of() : List.copyOf(problems);
    }

    public ThreadReport getThreads() { return threads; }
    public ProcessFigures getProcess() { return process; }
    public List<MemoryPoolFigures> getPools() { return pools; }
    public List<CollectorFigures> getCollectors() { return collectors; }
    public List<String> getProblems() { return problems; }
}
