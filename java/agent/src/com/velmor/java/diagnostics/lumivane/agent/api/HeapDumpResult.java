package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/** A heap dump written: the file, its size, whether only live objects went in, how long the VM took, its source. */
public record HeapDumpResult(String file, long bytes, boolean live, long nanos, String source) {
    @ConstructorParameters({"file", "bytes", "live", "nanos", "source"})
    public HeapDumpResult {}

    public String getFile() { return file; }
    public long getBytes() { return bytes; }
    public boolean isLive() { return live; }
    public long getNanos() { return nanos; }
    public String getSource() { return source; }
}
