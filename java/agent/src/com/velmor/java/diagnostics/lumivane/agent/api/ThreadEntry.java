package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import java.util.Optional;
import javax.management.ConstructorParameters;

/**
 * One live thread: its id (the Java thread id; 0 where the source names none,
 * as the library's report does), name, priority, state text, daemon flag, the classes of the
 * monitors it owns (Java class names, in the order the VM gave them), the
 * class of the monitor it is blocked on, waiting to enter it
 * ({@code contendedMonitor}), and the class of the object it waits on in
 * Object.wait or, for a thread parked in LockSupport.park, its blocker
 * ({@code waitingOn}), with the name of the thread that owns that blocker
 * where it has one ({@code waitingOnOwner}: a ReentrantLock's holder); each
 * null when there is none, or when not asked for.
 *
 * The state is one of the texts of the library's thread report ("RUNNABLE",
 * "SLEEPING", "OBJECT WAIT", "PARKED", "BLOCKED ON MONITOR EVENT",
 * "WAITING INDEFINATELY", "WAITING WITH TIMEOUT", "NATIVE", ...); the
 * ThreadMXBean fallback maps its states onto the same texts.
 */
public record ThreadEntry(long id, String name, int priority, String state, boolean daemon,
                          List<String> ownedMonitors, String contendedMonitor, String waitingOn, String waitingOnOwner) {
    @ConstructorParameters({"id", "name", "priority", "state", "daemon", "ownedMonitors", "contendedMonitor", "waitingOn",
                            "waitingOnOwner"})
    public ThreadEntry {
        ownedMonitors = ownedMonitors == null ? List.of() : List.copyOf(ownedMonitors);
    }

    /** A thread of a source that names no id. */
    public ThreadEntry(String name, int priority, String state, boolean daemon, List<String> ownedMonitors,
                       String contendedMonitor, String waitingOn, String waitingOnOwner) {
        this(0, name, priority, state, daemon, ownedMonitors, contendedMonitor, waitingOn, waitingOnOwner);
    }

    /** A thread whose object waited on has no owner to name. */
    public ThreadEntry(String name, int priority, String state, boolean daemon, List<String> ownedMonitors,
                       String contendedMonitor, String waitingOn) {
        this(name, priority, state, daemon, ownedMonitors, contendedMonitor, waitingOn, null);
    }

    /** The same thread, waiting on the given blocker of the given owner. */
    public ThreadEntry waitingOn(String blocker, String owner) {
        return new ThreadEntry(id, name, priority, state, daemon, ownedMonitors, contendedMonitor, blocker, owner);
    }

    /** A thread that waits on nothing in Object.wait. */
    public ThreadEntry(String name, int priority, String state, boolean daemon, List<String> ownedMonitors,
                       String contendedMonitor) {
        this(name, priority, state, daemon, ownedMonitors, contendedMonitor, null);
    }

    public Optional<String> contended() { return Optional.ofNullable(contendedMonitor); }

    // Getters for the MXBean mapping.
    public long getId() { return id; }
    public String getName() { return name; }
    public int getPriority() { return priority; }
    public String getState() { return state; }
    public boolean isDaemon() { return daemon; }
    public List<String> getOwnedMonitors() { return ownedMonitors; }
    public String getContendedMonitor() { return contendedMonitor; }
    public String getWaitingOn() { return waitingOn; }
    public String getWaitingOnOwner() { return waitingOnOwner; }
}
