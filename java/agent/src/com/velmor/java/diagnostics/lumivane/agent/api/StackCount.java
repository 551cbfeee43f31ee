package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/** A waiting thread's stack from the contention site down ("Class.method:line", innermost first) and how often. */
public record StackCount(List<String> frames, long count) {
    @ConstructorParameters({"frames", "count"})
    public StackCount {
        frames = List.copyOf(frames);
    }

    public List<String> getFrames() { return frames; }
    public long getCount() { return count; }
}
