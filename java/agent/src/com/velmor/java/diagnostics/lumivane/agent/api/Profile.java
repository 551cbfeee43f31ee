package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * A profile of some seconds: the event kind ("cpu", "alloc", "lock"), the
 * JFR events it was made of, the time it covered, the sampling period (cpu),
 * the samples and their weight (samples for cpu, bytes for alloc,
 * nanoseconds for lock), the distinct frame names, the distinct stacks over
 * them, and how many samples fell beyond the bound on distinct stacks (they
 * count in the totals, under one stack of their own). {@code rawFile} is the
 * recording written when asked for, else empty.
 */
public record Profile(String event, String source, long intervalNanos, int periodMillis, long samples, String weightUnit,
                      long totalWeight, List<String> frames, List<ProfileStack> stacks, long samplesBeyondBound,
                      String rawFile, long rawBytes) {
    @ConstructorParameters({"event", "source", "intervalNanos", "periodMillis", "samples", "weightUnit", "totalWeight",
                            "frames", "stacks", "samplesBeyondBound", "rawFile", "rawBytes"})
    public Profile {
        frames = List.copyOf(frames);
        stacks = List.copyOf(stacks);
    }

    public String getEvent() { return event; }
    public String getSource() { return source; }
    public long getIntervalNanos() { return intervalNanos; }
    public int getPeriodMillis() { return periodMillis; }
    public long getSamples() { return samples; }
    public String getWeightUnit() { return weightUnit; }
    public long getTotalWeight() { return totalWeight; }
    public List<String> getFrames() { return frames; }
    public List<ProfileStack> getStacks() { return stacks; }
    public long getSamplesBeyondBound() { return samplesBeyondBound; }
    public String getRawFile() { return rawFile; }
    public long getRawBytes() { return rawBytes; }
}
