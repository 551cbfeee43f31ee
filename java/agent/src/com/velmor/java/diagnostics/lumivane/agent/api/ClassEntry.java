package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/** One loaded class of a class histogram: its objects on the heap and their bytes. */
public record ClassEntry(String className, String signature, long bytes, long count) {
    @ConstructorParameters({"className", "signature", "bytes", "count"})
    public ClassEntry {}

    public String getClassName() { return className; }
    public String getSignature() { return signature; }
    public long getBytes() { return bytes; }
    public long getCount() { return count; }
}
