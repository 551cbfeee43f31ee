package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * One live thread's stack: its id and name, its state in the texts of the
 * thread report, its frames from the top (at most as many as asked), and the
 * ownable synchronizers (ReentrantLock and the like) it holds where the VM was
 * asked for them (getThreadStacks and getThreadStacksOf never ask: empty).
 */
public record ThreadStack(long id, String name, String state, boolean daemon, List<StackFrame> frames,
                          List<String> lockedSynchronizers) {
    @ConstructorParameters({"id", "name", "state", "daemon", "frames", "lockedSynchronizers"})
    public ThreadStack {
        frames = List.copyOf(frames);
        lockedSynchronizers = lockedSynchronizers == null ? List.of() : List.copyOf(lockedSynchronizers);
    }

    public long getId() { return id; }
    public String getName() { return name; }
    public String getState() { return state; }
    public boolean isDaemon() { return daemon; }
    public List<StackFrame> getFrames() { return frames; }
    public List<String> getLockedSynchronizers() { return lockedSynchronizers; }
}
