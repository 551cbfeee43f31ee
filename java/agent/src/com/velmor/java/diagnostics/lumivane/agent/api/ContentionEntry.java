package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * One lock as JDK Flight Recorder saw it over a sampling time: a Java monitor
 * or a java.util.concurrent lock (the class and address of the object), with
 * its contended entries (parks, waits), the total and the longest time the
 * threads spent there, how many threads it held up and the frames they waited
 * in most often ("Class.method:line", the most frequent first).
 */
public record ContentionEntry(Kind kind, String className, long address, long events, long totalWaitNanos,
                              long longestWaitNanos, int threads, List<String> topFrames) {
    /** What the threads did: entered a contended monitor, parked on a lock, or waited. */
    public enum Kind {
        /** A contended entry into a synchronized block or method (jdk.JavaMonitorEnter). */
        MONITOR_ENTER,
        /** A park on a java.util.concurrent lock or synchronizer (jdk.ThreadPark). */
        LOCK_PARK,
        /** Object.wait on a monitor (jdk.JavaMonitorWait). */
        MONITOR_WAIT,
        /** A park in a java.util.concurrent Condition's await (jdk.ThreadPark). */
        CONDITION_WAIT;

        /** Contention proper, as against waiting to be told. */
        public boolean contention() { return this == MONITOR_ENTER || this == LOCK_PARK; }
    }

    @ConstructorParameters({"kind", "className", "address", "events", "totalWaitNanos", "longestWaitNanos", "threads",
                            "topFrames"})
    public ContentionEntry {
        topFrames = List.copyOf(topFrames);
    }

    public Kind getKind() { return kind; }
    public String getClassName() { return className; }
    public long getAddress() { return address; }
    public long getEvents() { return events; }
    public long getTotalWaitNanos() { return totalWaitNanos; }
    public long getLongestWaitNanos() { return longestWaitNanos; }
    public int getThreads() { return threads; }
    public List<String> getTopFrames() { return topFrames; }
}
