package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/** One cycle of deadlocked threads, each link's owner the next link's thread; the last's is the first's. */
public record Deadlock(List<DeadlockLink> cycle) {
    @ConstructorParameters({"cycle"})
    public Deadlock {
        cycle = List.copyOf(cycle);
    }

    public List<DeadlockLink> getCycle() { return cycle; }
}
