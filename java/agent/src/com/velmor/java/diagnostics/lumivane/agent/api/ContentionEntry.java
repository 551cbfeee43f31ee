package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * One lock as JDK Flight Recorder saw it over a sampling time, identified by
 * its class and its contention site: the first frame outside the lock
 * implementation, where the application takes or waits on it
 * ("Class.method:line", null when no stack was recorded). An address is no
 * identity on HotSpot (monitors are recycled, objects move), so it is only
 * counted ({@code objects}: distinct addresses seen, up to a cap) and
 * {@code address} is merely the last one seen.
 *
 * With it: the contended entries (parks, waits), the total and the longest
 * wait, how many threads it held up, the frames they waited in ({@code topFrames},
 * the site), for monitors the threads that held it ({@code heldBy}, JFR's
 * previousOwner), the waiting threads ({@code waiters}) and, when asked for,
 * the waiters' stacks merged ({@code stacks}); each list the most frequent
 * first, a few long, the rest summed as {@value #OTHERS}.
 */
public record ContentionEntry(Kind kind, String className, long address, long events, long totalWaitNanos,
                              long longestWaitNanos, int threads, List<String> topFrames, String site, int objects,
                              List<NamedCount> heldBy, List<NamedCount> waiters, List<StackCount> stacks) {
    /** The class name of the rows that sum the locks beyond a report's cap, and of the rest of a list. */
    public static final String OTHERS = "(others)";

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
                            "topFrames", "site", "objects", "heldBy", "waiters", "stacks"})
    public ContentionEntry {
        topFrames = List.copyOf(topFrames);
        heldBy = heldBy == null ? List.of() : List.copyOf(heldBy);
        waiters = waiters == null ? List.of() : List.copyOf(waiters);
        stacks = stacks == null ? List.of() : List.copyOf(stacks);
    }

    /** The row that sums the locks beyond the report's cap. */
    public boolean others() { return OTHERS.equals(className); }

    public Kind getKind() { return kind; }
    public String getClassName() { return className; }
    public long getAddress() { return address; }
    public long getEvents() { return events; }
    public long getTotalWaitNanos() { return totalWaitNanos; }
    public long getLongestWaitNanos() { return longestWaitNanos; }
    public int getThreads() { return threads; }
    public List<String> getTopFrames() { return topFrames; }
    public String getSite() { return site; }
    public int getObjects() { return objects; }
    public List<NamedCount> getHeldBy() { return heldBy; }
    public List<NamedCount> getWaiters() { return waiters; }
    public List<StackCount> getStacks() { return stacks; }
}
