package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DeadlockLink;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import com.velmor.java.diagnostics.lumivane.agent.api.StackFrame;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import java.lang.management.LockInfo;
import java.lang.management.ManagementFactory;
import java.lang.management.MonitorInfo;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Every thread's stack with the lock lines jstack prints, and the deadlock
 * cycles, from the VM's ThreadMXBean.
 *
 * The stacks come from ThreadMXBean.dumpAllThreads rather than the library's
 * JVMTI stack calls: one safepoint gives the frames, the monitors each frame
 * locked and the ownable synchronizers held, where JVMTI would need the
 * owned-monitor queries that an attached agent does not hold and that are
 * not safe on a VM that eliminates locks by escape analysis; and it costs
 * less than the VM's own Thread.print (measured by the thread benchmark).
 */
public final class ThreadStacks {
    private ThreadStacks() {}

    /** Kinds of a deadlock link's lock. */
    public static final String MONITOR = "monitor";
    public static final String SYNCHRONIZER = "synchronizer";

    /** Every live thread's stack, at most {@code maxFrames} frames each (0: all). */
    public static List<ThreadStack> stacks(int maxFrames) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        ThreadInfo[] infos = bean.dumpAllThreads(bean.isObjectMonitorUsageSupported(), bean.isSynchronizerUsageSupported(),
                                                 maxFrames <= 0 ? Integer.MAX_VALUE : maxFrames);
        List<ThreadStack> out = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info != null) out.add(stack(info));
        }
        return out;
    }

    /** The stacks of the threads of the given ids that are still alive. */
    public static List<ThreadStack> stacksOf(long[] ids, int maxFrames) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        ThreadInfo[] infos = bean.getThreadInfo(ids, bean.isObjectMonitorUsageSupported(), bean.isSynchronizerUsageSupported(),
                                                maxFrames <= 0 ? Integer.MAX_VALUE : maxFrames);
        List<ThreadStack> out = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info != null) out.add(stack(info));
        }
        return out;
    }

    static ThreadStack stack(ThreadInfo info) {
        StackTraceElement[] st = info.getStackTrace();
        String state = ThreadMXBeanSource.stateText(info.getThreadState(), info.isInNative(), info.isSuspended(),
                                                    st.length > 0 ? st[0] : null);
        MonitorInfo[] locked = info.getLockedMonitors();
        List<StackFrame> frames = new ArrayList<>(st.length);
        // Most frames hold no lock: their lists are one shared empty list.
        List<List<String>> locksAt = new ArrayList<>(java.util.Collections.nCopies(st.length, List.<String>of()));
        if (st.length > 0 && info.getLockInfo() != null) locksAt.set(0, new ArrayList<>(List.of(topLockLine(info, state))));
        for (MonitorInfo m : locked) {
            int depth = m.getLockedStackDepth();
            // The monitor an Object.wait gave up is the one waited on, not held.
            if (depth < 0 || depth >= st.length
                || (depth == 0 && state.equals("OBJECT WAIT") && sameLock(m, info.getLockInfo()))) continue;
            if (locksAt.get(depth).isEmpty()) locksAt.set(depth, new ArrayList<>(2));
            locksAt.get(depth).add("- locked " + lockText(m));
        }
        for (int depth = 0; depth < st.length; depth++) frames.add(new StackFrame(frameText(st[depth]), locksAt.get(depth)));
        List<String> synchronizers = new ArrayList<>();
        for (LockInfo l : info.getLockedSynchronizers()) synchronizers.add(lockText(l));
        return new ThreadStack(info.getThreadId(), info.getThreadName(), state, info.isDaemon(), frames, synchronizers);
    }

    private static boolean sameLock(LockInfo a, LockInfo b) {
        return b != null && a.getIdentityHashCode() == b.getIdentityHashCode() && a.getClassName().equals(b.getClassName());
    }

    private static String topLockLine(ThreadInfo info, String state) {
        String lock = lockText(info.getLockInfo());
        switch (state) {
            case "BLOCKED ON MONITOR EVENT": return "- waiting to lock " + lock + owner(info);
            case "OBJECT WAIT": return "- waiting on " + lock;
            case "PARKED": return "- parked waiting for " + lock + owner(info);
            default: return "- waiting on " + lock + owner(info);
        }
    }

    private static String owner(ThreadInfo info) {
        return info.getLockOwnerName() == null ? "" : " owned by \"" + info.getLockOwnerName() + "\"";
    }

    /** {@code <0x...> (a pkg.Class)}, the identity hash standing in for the address jstack shows. */
    static String lockText(LockInfo l) {
        return String.format("<0x%08x> (a %s)", l.getIdentityHashCode(), Signatures.toClassName(l.getClassName()));
    }

    /** {@code pkg.Class.method(File.java:123)}, without the module and loader prefixes of StackTraceElement.toString. */
    static String frameText(StackTraceElement e) {
        StringBuilder b = new StringBuilder(96).append(e.getClassName()).append('.').append(e.getMethodName()).append('(');
        if (e.isNativeMethod()) b.append("Native Method");
        else if (e.getFileName() == null) b.append("Unknown Source");
        else {
            b.append(e.getFileName());
            if (e.getLineNumber() >= 0) b.append(':').append(e.getLineNumber());
        }
        return b.append(')').toString();
    }

    /**
     * The deadlock cycles among the live threads, over monitors and ownable
     * synchronizers where the VM watches both; empty when there is none.
     */
    public static List<Deadlock> deadlocks() {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        long[] ids = bean.isSynchronizerUsageSupported() ? bean.findDeadlockedThreads() : bean.findMonitorDeadlockedThreads();
        if (ids == null || ids.length == 0) return List.of();
        Map<Long, ThreadInfo> byId = new HashMap<>();
        for (ThreadInfo info : bean.getThreadInfo(ids, 0)) {
            if (info != null) byId.put(info.getThreadId(), info);
        }
        return cycles(ids, byId);
    }

    /** Each cycle once, from its thread of the lowest id, following each thread's lock owner. */
    static List<Deadlock> cycles(long[] ids, Map<Long, ThreadInfo> byId) {
        long[] sorted = ids.clone();
        Arrays.sort(sorted);
        Set<Long> seen = new HashSet<>();
        List<Deadlock> out = new ArrayList<>();
        for (long start : sorted) {
            if (seen.contains(start)) continue;
            List<Long> path = new ArrayList<>();
            long cur = start;
            while (byId.containsKey(cur) && !path.contains(cur) && !seen.contains(cur)) {
                path.add(cur);
                cur = byId.get(cur).getLockOwnerId();
            }
            seen.addAll(path);
            int from = path.indexOf(cur);
            if (from < 0) continue;
            List<DeadlockLink> cycle = new ArrayList<>();
            for (long id : path.subList(from, path.size())) {
                ThreadInfo t = byId.get(id);
                cycle.add(new DeadlockLink(t.getThreadName(), t.getLockName(),
                                           t.getThreadState() == Thread.State.BLOCKED ? MONITOR : SYNCHRONIZER,
                                           t.getLockOwnerName()));
            }
            out.add(new Deadlock(cycle));
        }
        return out;
    }
}
