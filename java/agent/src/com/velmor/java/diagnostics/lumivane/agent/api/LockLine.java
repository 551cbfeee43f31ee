package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/** A lock line of a stack ({@code - locked <0x...> (a pkg.Lock)}), shown under the frame of index {@code frame} (0: the top). */
public record LockLine(int frame, String text) {
    @ConstructorParameters({"frame", "text"})
    public LockLine {}

    public int getFrame() { return frame; }
    public String getText() { return text; }
}
