package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * One frame of a thread's stack as jstack prints it,
 * {@code pkg.Class.method(File.java:123)}, with the lock lines that belong
 * under it ({@code - locked <0x...> (a pkg.Lock)}, {@code - waiting to lock ...},
 * {@code - waiting on ...}, {@code - parked waiting for ...}).
 */
public record StackFrame(String frame, List<String> locks) {
    @ConstructorParameters({"frame", "locks"})
    public StackFrame {
        locks = locks == null ? List.of() : List.copyOf(locks);
    }

    public String getFrame() { return frame; }
    public List<String> getLocks() { return locks; }
}
