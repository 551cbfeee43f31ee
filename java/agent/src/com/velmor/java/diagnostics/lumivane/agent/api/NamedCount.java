package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/** A name (a thread's, or "(others)" for the rest) and how often it was seen. */
public record NamedCount(String name, long count) {
    @ConstructorParameters({"name", "count"})
    public NamedCount {}

    public String getName() { return name; }
    public long getCount() { return count; }
}
