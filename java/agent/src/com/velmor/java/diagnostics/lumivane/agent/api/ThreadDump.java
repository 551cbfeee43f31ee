package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * The live threads, each one's stack and the deadlock cycles, from one dump
 * of the VM's threads: the rows of {@code report} (ids where its source gives
 * them), the stacks by thread id, and the cycles among the dumped threads.
 *
 * A big dump is thousands of stacks that share most of their frames (thread
 * pools, frameworks), so each frame's text is in {@code frames} once and a
 * stack names its frames by their index there.
 *
 * {@code synchronizers} says whether the VM was asked for the ownable
 * synchronizers each thread holds (a walk of the whole heap inside the
 * pause): where it was not, every stack's list of them is empty for that
 * reason alone.
 */
public record ThreadDump(ThreadReport report, List<String> frames, List<DumpedStack> stacks, List<Deadlock> deadlocks,
                         boolean synchronizers) {
    @ConstructorParameters({"report", "frames", "stacks", "deadlocks", "synchronizers"})
    public ThreadDump {
        frames = List.copyOf(frames);
        stacks = List.copyOf(stacks);
        deadlocks = deadlocks == null ? List.of() : List.copyOf(deadlocks);
    }

    public ThreadReport getReport() { return report; }
    public List<String> getFrames() { return frames; }
    public List<DumpedStack> getStacks() { return stacks; }
    public List<Deadlock> getDeadlocks() { return deadlocks; }
    public boolean isSynchronizers() { return synchronizers; }
}
