package com.velmor.java.diagnostics.lumivane.agent.api;

import java.lang.management.ManagementFactory;
import java.lang.management.MonitorInfo;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.List;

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
        List<String> owned = new ArrayList<>();
        for (MonitorInfo m : info.getLockedMonitors()) owned.add(m.getClassName());
        String waitingFor = null;
        if (contended && info.getThreadState() == Thread.State.BLOCKED && info.getLockInfo() != null) {
            waitingFor = info.getLockInfo().getClassName();
        }
        StackTraceElement[] stack = info.getStackTrace();
        StackTraceElement top = stack.length > 0 ? stack[0] : null;
        String state = stateText(info.getThreadState(), info.isInNative(), info.isSuspended(), top);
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
