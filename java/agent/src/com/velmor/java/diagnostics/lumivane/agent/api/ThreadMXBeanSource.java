package com.velmor.java.diagnostics.lumivane.agent.api;

import java.lang.management.ManagementFactory;
import java.lang.management.MonitorInfo;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The thread listing from the VM's own ThreadMXBean, with its states mapped
 * onto the texts of the library's thread report so that both sources read
 * alike. Used when the library cannot give its report (an agent attached to a
 * running HotSpot VM lacks the monitor capabilities).
 */
public final class ThreadMXBeanSource {
    private ThreadMXBeanSource() {}

    public static ThreadReport threads(boolean contended) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        ThreadInfo[] infos = bean.dumpAllThreads(bean.isObjectMonitorUsageSupported(), false);
        List<ThreadEntry> out = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info != null) out.add(entry(info, contended));
        }
        return new ThreadReport(ThreadReport.Source.THREAD_MXBEAN, out);
    }

    static ThreadEntry entry(ThreadInfo info, boolean contended) {
        // A monitor entered again further down the stack is listed once per
        // frame here, but once by the VM's owned-monitor query.
        List<String> owned = new ArrayList<>();
        Set<Integer> seen = new HashSet<>();
        for (MonitorInfo m : info.getLockedMonitors()) {
            if (seen.add(m.getIdentityHashCode())) owned.add(m.getClassName());
        }
        StackTraceElement[] stack = info.getStackTrace();
        StackTraceElement top = stack.length > 0 ? stack[0] : null;
        String state = stateText(info.getThreadState(), info.isInNative(), info.isSuspended(), top);
        // Like the VM's contended-monitor query: the monitor being entered, or
        // the one waited on in Object.wait; not the blocker of a parked thread.
        String waitingFor = null;
        boolean onMonitor = state.equals("BLOCKED ON MONITOR EVENT") || state.equals("OBJECT WAIT");
        if (contended && onMonitor && info.getLockInfo() != null) waitingFor = info.getLockInfo().getClassName();
        return new ThreadEntry(info.getThreadName(), info.getPriority(), state, info.isDaemon(), owned, waitingFor);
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
