package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/** One distinct stack of a profile: indexes into the profile's frames, the root first; its samples and their weight. */
public record ProfileStack(int[] frames, long samples, long weight) {
    @ConstructorParameters({"frames", "samples", "weight"})
    public ProfileStack {}

    public int[] getFrames() { return frames; }
    public long getSamples() { return samples; }
    public long getWeight() { return weight; }
}
