package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import java.lang.management.ManagementFactory;
import java.lang.management.MonitorInfo;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * The thread listing from the VM's own ThreadMXBean, with its states mapped
 * onto the texts of the library's thread report so that both sources read
 * alike. Used when the library cannot give its report (an agent attached to a
 * running HotSpot VM lacks the monitor capabilities).
 */
public final class ThreadMXBeanSource {
    private ThreadMXBeanSource() {}

    /**
     * The listing from a dump of every thread. The dump walks every frame:
     * the owned monitors are those locked in any frame, and a dump cut to the
     * top frames (a much shorter pause) leaves out the monitors below them.
     */
    public static ThreadReport threads(boolean contended) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        return threads(contended, bean.dumpAllThreads(bean.isObjectMonitorUsageSupported(), false));
    }

    /** The listing from a dump already taken (with the locked monitors where the VM gives them). */
    public static ThreadReport threads(boolean contended, ThreadInfo[] infos) {
        List<ThreadEntry> out = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info != null) out.add(entry(info, contended));
        }
        return new ThreadReport(ThreadReport.Source.THREAD_MXBEAN, out);
    }

    /**
     * The live threads counted by state text, from one read of each thread's
     * top frame: what a metrics scrape needs, far cheaper than a full dump.
     */
    public static Map<String, Integer> stateCounts() {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        Map<String, Integer> counts = new java.util.HashMap<>();
        for (ThreadInfo info : bean.getThreadInfo(bean.getAllThreadIds(), 1)) {
            // A thread that ended since the id list was taken answers null.
            if (info == null) continue;
            StackTraceElement[] stack = info.getStackTrace();
            counts.merge(stateText(info.getThreadState(), info.isInNative(), info.isSuspended(),
                                   stack.length > 0 ? stack[0] : null), 1, Integer::sum);
        }
        return new TreeMap<>(counts);
    }

    static ThreadEntry entry(ThreadInfo info, boolean contended) {
        // A monitor entered again further down the stack is listed once per
        // frame here, but once by the VM's owned-monitor query.
        List<String> owned = new ArrayList<>();
        Set<Integer> seen = new HashSet<>();
        for (MonitorInfo m : info.getLockedMonitors()) {
            if (seen.add(m.getIdentityHashCode())) owned.add(Signatures.toClassName(m.getClassName()));
        }
        StackTraceElement[] stack = info.getStackTrace();
        StackTraceElement top = stack.length > 0 ? stack[0] : null;
        String state = stateText(info.getThreadState(), info.isInNative(), info.isSuspended(), top);
        // The monitor being entered, apart from the object waited on in
        // Object.wait; not the blocker of a parked thread.
        // Class.getName's "[I" and "[Ljava.lang.String;" in the Java form of the
        // native report's names: "int[]", "java.lang.String[]".
        String lock = contended && info.getLockInfo() != null ? Signatures.toClassName(info.getLockInfo().getClassName())
                                                              : null;
        String blockedOn = state.equals("BLOCKED ON MONITOR EVENT") ? lock : null;
        // A parked thread's blocker (a lock's sync, a Condition, a FutureTask) and the lock's holder where it has one.
        boolean parked = state.equals("PARKED");
        String waitingOn = state.equals("OBJECT WAIT") || parked ? lock : null;
        return new ThreadEntry(info.getThreadId(), info.getThreadName(), info.getPriority(), state, info.isDaemon(), owned,
                               blockedOn, waitingOn, parked && lock != null ? info.getLockOwnerName() : null);
    }

    /**
     * The class of the monitor each thread is blocked on or waits on in
     * Object.wait, by thread name; a name shared by such threads on monitors
     * of different classes is left out, as it cannot be told which is which.
     */
    public static Map<String, String> monitorByName() {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        Map<String, String> byName = new HashMap<>();
        Set<String> ambiguous = new HashSet<>();
        for (ThreadInfo info : bean.getThreadInfo(bean.getAllThreadIds(), 1)) {
            if (info == null || info.getLockInfo() == null) continue;
            StackTraceElement[] stack = info.getStackTrace();
            String state = stateText(info.getThreadState(), info.isInNative(), info.isSuspended(),
                                     stack.length > 0 ? stack[0] : null);
            if (!state.equals("OBJECT WAIT") && !state.equals("BLOCKED ON MONITOR EVENT")) continue;
            String name = info.getThreadName();
            String cls = Signatures.toClassName(info.getLockInfo().getClassName());
            String before = byName.putIfAbsent(name, cls);
            if (before != null && !before.equals(cls)) ambiguous.add(name);
        }
        byName.keySet().removeAll(ambiguous);
        return byName;
    }

    /**
     * The blocker of each parked thread and the name of its owner (null when
     * it has none), by thread name; a name shared by parked threads is left
     * out, as it cannot be told which is which.
     */
    public static Map<String, String[]> parkedBlockerByName() {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        Map<String, String[]> byName = new HashMap<>();
        Set<String> ambiguous = new HashSet<>();
        for (ThreadInfo info : bean.getThreadInfo(bean.getAllThreadIds(), 1)) {
            if (info == null || info.getLockInfo() == null) continue;
            StackTraceElement[] stack = info.getStackTrace();
            String state = stateText(info.getThreadState(), info.isInNative(), info.isSuspended(),
                                     stack.length > 0 ? stack[0] : null);
            if (!state.equals("PARKED")) continue;
            String name = info.getThreadName();
            if (byName.put(name, new String[] {Signatures.toClassName(info.getLockInfo().getClassName()),
                                               info.getLockOwnerName()}) != null) ambiguous.add(name);
        }
        byName.keySet().removeAll(ambiguous);
        return byName;
    }

    /**
     * The library's text for a thread state. The library picks the last of its
     * state bits that is set; the finer waiting kinds (sleeping, object wait,
     * parked) are read here from the method the thread is in.
     */
    static String stateText(Thread.State state, boolean inNative, boolean suspended, StackTraceElement top) {
        if (suspended) return "SUSPENDED";
        switch (state) {
            case NEW: return "NEW";
            case TERMINATED: return "TERMINATED";
            case RUNNABLE: return inNative ? "NATIVE" : "RUNNABLE";
            case BLOCKED: return "BLOCKED ON MONITOR EVENT";
            default: break;
        }
        if (top != null) {
            String c = top.getClassName();
            String m = top.getMethodName();
            if (c.equals("java.lang.Object") && m.startsWith("wait")) return "OBJECT WAIT";
            if (c.equals("java.lang.Thread") && m.startsWith("sleep")) return "SLEEPING";
            if (m.startsWith("park") && (c.equals("jdk.internal.misc.Unsafe") || c.equals("sun.misc.Unsafe"))) {
                return "PARKED";
            }
        }
        return state == Thread.State.TIMED_WAITING ? "WAITING WITH TIMEOUT" : "WAITING INDEFINATELY";
    }
}
