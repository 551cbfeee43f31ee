package com.velmor.java.diagnostics.lumivane.agent.engines;


import java.util.List;

/**
 * The locks and threads a lock report leaves out because they are the
 * observation itself, not the application: JDK Flight Recorder's (its
 * recorder, periodic and streaming threads and its monitors), the JDK's
 * management (JMX, RMI) and this agent's own.
 */
public final class LockExclusions {
    /** Packages whose classes, as the lock or as its contention site, are left out. */
    public static final List<String> PACKAGES = List.of(
        "jdk.jfr.", "jdk.internal.jfr.", "jdk.management.jfr.",
        "sun.management.", "com.sun.management.", "com.sun.jmx.", "javax.management.", "jdk.internal.agent.",
        "sun.rmi.", "java.rmi.",
        "com.velmor.java.diagnostics.lumivane.agent.", "com.velmor.java.diagnostics.lumivane.loader.");
    /**
     * Thread names, by their beginning, whose waits are left out. RMI's
     * connection threads are not among them: they also run the application's
     * remote calls (management's own locks there are caught by their package).
     */
    public static final List<String> THREAD_PREFIXES = List.of(
        "JFR ", "RMI Scheduler", "RMI TCP Accept", "RMI Reaper", "RMI RenewClean", "RMI GC Daemon",
        "JMX server connection timeout", "Lumivane ", "lumivane-");

    private LockExclusions() {}

    /** Whether an event on a lock of this class, taken at this site, by this thread, is left out. */
    public static boolean excluded(String lockClass, String site, String threadName) {
        return inPackages(lockClass) || inPackages(site) || ownThread(threadName);
    }

    static boolean inPackages(String name) {
        if (name == null) return false;
        for (String p : PACKAGES) if (name.startsWith(p)) return true;
        return false;
    }

    static boolean ownThread(String name) {
        if (name == null) return false;
        for (String p : THREAD_PREFIXES) if (name.startsWith(p)) return true;
        return false;
    }
}
