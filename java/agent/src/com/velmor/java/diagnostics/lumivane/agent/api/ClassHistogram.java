package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * A class histogram: the classes sorted by bytes (largest first, then by
 * name), possibly cut to the top entries, with totals over all classes.
 * {@code heapUsed} is the library's own heap total line.
 */
public record ClassHistogram(long heapUsed, long totalBytes, long totalCount, int classCount,
                             List<ClassEntry> classes) {
    @ConstructorParameters({"heapUsed", "totalBytes", "totalCount", "classCount", "classes"})
    public ClassHistogram {
        classes = List.copyOf(classes);
    }

    public long getHeapUsed() { return heapUsed; }
    public long getTotalBytes() { return totalBytes; }
    public long getTotalCount() { return totalCount; }
    public int getClassCount() { return classCount; }
    public List<ClassEntry> getClasses() { return classes; }
}
