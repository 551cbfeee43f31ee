package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * A class histogram: the classes sorted by bytes (largest first, then by
 * name), possibly cut to the top entries, with totals over all classes.
 *
 * {@code heapUsed} is the source's own heap total; {@code live} tells whether
 * a full collection came first (live objects) or every object on the heap was
 * counted. {@code classCount} is the number of classes the source listed (the
 * agent's walk lists every loaded class, the VM's inspection only those with
 * instances); {@code classesWithInstances} counts those with at least one
 * object; {@code loadedClasses} is the VM's number of loaded classes as the
 * source sees it (-1 when it cannot tell).
 */
public record ClassHistogram(Source source, boolean live, long heapUsed, long totalBytes, long totalCount, int classCount,
                             int classesWithInstances, int loadedClasses, List<ClassEntry> classes) {
    /** Who counted the objects. */
    public enum Source {
        /** The agent library's JVMTI heap walk (one thread, classes found by tag). */
        AGENT_HEAP_WALK,
        /** The VM's own parallel heap inspection, as jcmd GC.class_histogram runs it. */
        VM_HEAP_INSPECTION
    }

    @ConstructorParameters({"source", "live", "heapUsed", "totalBytes", "totalCount", "classCount",
                            "classesWithInstances", "loadedClasses", "classes"})
    public ClassHistogram {
        classes = List.copyOf(classes);
    }

    public Source getSource() { return source; }
    public boolean isLive() { return live; }
    public long getHeapUsed() { return heapUsed; }
    public long getTotalBytes() { return totalBytes; }
    public long getTotalCount() { return totalCount; }
    public int getClassCount() { return classCount; }
    public int getClassesWithInstances() { return classesWithInstances; }
    public int getLoadedClasses() { return loadedClasses; }
    public List<ClassEntry> getClasses() { return classes; }
}
