package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DeadlockLink;
import com.velmor.java.diagnostics.lumivane.agent.api.DumpedStack;
import com.velmor.java.diagnostics.lumivane.agent.api.LockLine;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import com.velmor.java.diagnostics.lumivane.agent.api.StackFrame;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import java.lang.management.LockInfo;
import java.lang.management.ManagementFactory;
import java.lang.management.MonitorInfo;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.function.Predicate;

/**
 * Every thread's stack with the lock lines jstack prints, and the deadlock
 * cycles, from the VM's ThreadMXBean.
 *
 * The stacks come from ThreadMXBean.dumpAllThreads rather than the library's
 * JVMTI stack calls: one safepoint gives the frames and the monitors each
 * frame locked, where JVMTI would need the owned-monitor queries that an
 * attached agent does not hold and that are not safe on a VM that eliminates
 * locks by escape analysis.
 *
 * The ownable synchronizers each thread holds (ReentrantLock and the like)
 * are asked only where the caller says so (threads --stacks
 * --synchronizers): the VM finds them by walking the whole heap for
 * AbstractOwnableSynchronizer instances inside the pause, so that pause
 * grows with the heap. On JDK 17, 2 000 threads of 200 frames over a 2 GB
 * heap of 43 M small objects paused 366 to 375 ms with them and 92 to 110 ms
 * without (on JDK 25 the whole call took 439 to 451 ms against 181 to 187 ms);
 * over 40 M objects with 5 000 threads the walk made the pause 1.5 times as
 * long on JDK 17 and 2 times on JDK 25 (bench_jvm_diagnose). jstack and
 * Thread.print leave them out too unless asked (-l). A deadlock over
 * ReentrantLocks needs no walk: a parked thread's ThreadInfo names its
 * blocker's owner (getLockOwnerId) either way. top's stacks and the page's
 * stack-on-click never ask.
 *
 * What the dump costs beside the VM's own Thread.print, measured in one VM
 * of 5 000 threads of 200 frames over 40 M small objects
 * (bench_jvm_diagnose, both without the synchronizers): on JDK 17 the pause
 * is about 0.95 times Thread.print's and the whole threads --stacks command
 * about 0.7 times jcmd's, and the first dump of a VM pauses it for seconds
 * where Thread.print's first does not; on JDK 25 the pause is under a tenth
 * of Thread.print's (which writes to jcmd within it) and the whole command
 * about 0.4 times. In the target alone dumpAllThreads with its
 * StackTraceElements takes about 1.0 to 1.4 times Thread.print: the whole
 * command is cheaper because jcmd spends more than that again moving the
 * text.
 */
public final class ThreadStacks {
    private ThreadStacks() {}

    /** Kinds of a deadlock link's lock. */
    public static final String MONITOR = "monitor";
    public static final String SYNCHRONIZER = "synchronizer";

    /**
     * One dump of every live thread, all frames, with the monitors each frame
     * locked, and with the ownable synchronizers held only when
     * {@code synchronizers} asks for them (a walk of the whole heap inside
     * the pause) and the VM gives them.
     */
    public static ThreadInfo[] dumpAll(boolean synchronizers) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        return bean.dumpAllThreads(bean.isObjectMonitorUsageSupported(), synchronizers && bean.isSynchronizerUsageSupported());
    }

    /** Every live thread's stack, at most {@code maxFrames} frames each (0: all), without the ownable synchronizers. */
    public static List<ThreadStack> stacks(int maxFrames) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        ThreadInfo[] infos = bean.dumpAllThreads(bean.isObjectMonitorUsageSupported(), false,
                                                 maxFrames <= 0 ? Integer.MAX_VALUE : maxFrames);
        List<ThreadStack> out = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info != null) out.add(stack(info));
        }
        return out;
    }

    /** The stacks of the threads of the given ids that are still alive, without the ownable synchronizers. */
    public static List<ThreadStack> stacksOf(long[] ids, int maxFrames) {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        ThreadInfo[] infos = bean.getThreadInfo(ids, bean.isObjectMonitorUsageSupported(), false,
                                                maxFrames <= 0 ? Integer.MAX_VALUE : maxFrames);
        List<ThreadStack> out = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info != null) out.add(stack(info));
        }
        return out;
    }

    static ThreadStack stack(ThreadInfo info) {
        StackTraceElement[] st = info.getStackTrace();
        String state = stateOf(info, st);
        List<LockLine> lines = lockLines(info, state, st.length);
        List<StackFrame> frames = new ArrayList<>(st.length);
        int next = 0;
        for (int depth = 0; depth < st.length; depth++) {
            // Most frames hold no lock: their lists are one shared empty list.
            List<String> locks = List.of();
            if (next < lines.size() && lines.get(next).frame() == depth) {
                locks = new ArrayList<>(2);
                while (next < lines.size() && lines.get(next).frame() == depth) locks.add(lines.get(next++).text());
            }
            frames.add(new StackFrame(frameText(st[depth]), locks));
        }
        return new ThreadStack(info.getThreadId(), info.getThreadName(), state, info.isDaemon(), frames, synchronizers(info));
    }

    /**
     * The threads of {@code rows} with their stacks from {@code infos}, the
     * dump the rows were read from (or, for rows of another source, taken
     * just after them), at most {@code maxFrames} frames each (0: all), and
     * the deadlock cycles among the dumped threads; a thread whose name
     * {@code leftOut} accepts is left out. {@code synchronizers}: whether the
     * dump was asked for the ownable synchronizers (else each stack's list is
     * empty for want of asking, not because none is held).
     */
    public static ThreadDump dump(ThreadReport rows, ThreadInfo[] infos, int maxFrames, boolean synchronizers,
                                  Predicate<String> leftOut) {
        // Most frames of a big dump repeat (pools, frameworks): each element's text is made once.
        Map<StackTraceElement, Integer> index = new HashMap<>();
        List<String> texts = new ArrayList<>();
        List<DumpedStack> stacks = new ArrayList<>(infos.length);
        for (ThreadInfo info : infos) {
            if (info == null || leftOut.test(info.getThreadName())) continue;
            StackTraceElement[] st = info.getStackTrace();
            int n = maxFrames <= 0 ? st.length : Math.min(st.length, maxFrames);
            int[] ids = new int[n];
            for (int k = 0; k < n; k++) {
                Integer id = index.get(st[k]);
                if (id == null) {
                    id = texts.size();
                    texts.add(frameText(st[k]));
                    index.put(st[k], id);
                }
                ids[k] = id;
            }
            String state = stateOf(info, st);
            stacks.add(new DumpedStack(info.getThreadId(), info.getThreadName(), state, info.isDaemon(), ids,
                                       lockLines(info, state, n), synchronizers(info)));
        }
        return new ThreadDump(rows, texts, stacks, deadlocks(infos), synchronizers);
    }

    private static String stateOf(ThreadInfo info, StackTraceElement[] st) {
        return ThreadMXBeanSource.stateText(info.getThreadState(), info.isInNative(), info.isSuspended(),
                                            st.length > 0 ? st[0] : null);
    }

    /** The lock lines of a stack shown to {@code frames} frames, in the order of their frames, jstack's order within one. */
    static List<LockLine> lockLines(ThreadInfo info, String state, int frames) {
        MonitorInfo[] locked = info.getLockedMonitors();
        LockInfo waited = info.getLockInfo();
        if (frames == 0 || (waited == null && locked.length == 0)) return List.of();
        List<LockLine> out = new ArrayList<>(locked.length + 1);
        if (waited != null) out.add(new LockLine(0, topLockLine(info, state)));
        boolean ordered = true;
        for (MonitorInfo m : locked) {
            int depth = m.getLockedStackDepth();
            // The monitor an Object.wait gave up is the one waited on, not held.
            if (depth < 0 || depth >= frames || (depth == 0 && state.equals("OBJECT WAIT") && sameLock(m, waited))) continue;
            ordered &= out.isEmpty() || out.get(out.size() - 1).frame() <= depth;
            out.add(new LockLine(depth, "- locked " + lockText(m)));
        }
        if (!ordered) out.sort(BY_FRAME);
        return out;
    }

    private static final Comparator<LockLine> BY_FRAME = Comparator.comparingInt(LockLine::frame);

    private static List<String> synchronizers(ThreadInfo info) {
        LockInfo[] held = info.getLockedSynchronizers();
        if (held.length == 0) return List.of();
        List<String> out = new ArrayList<>(held.length);
        for (LockInfo l : held) out.add(lockText(l));
        return out;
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
        String hex = Integer.toHexString(l.getIdentityHashCode());
        String cls = Signatures.toClassName(l.getClassName());
        StringBuilder b = new StringBuilder(20 + cls.length()).append("<0x");
        for (int k = hex.length(); k < 8; k++) b.append('0');
        return b.append(hex).append("> (a ").append(cls).append(')').toString();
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

    /**
     * The deadlock cycles among the threads of one dump, as
     * findDeadlockedThreads finds them, without a second pause: the threads
     * waiting to enter a monitor or parked on an ownable synchronizer that
     * another thread holds, followed from owner to owner. A thread in
     * Object.wait waits for a notification, not for the monitor's owner.
     */
    static List<Deadlock> deadlocks(ThreadInfo[] infos) {
        Map<Long, ThreadInfo> waiting = new HashMap<>();
        for (ThreadInfo info : infos) {
            if (info == null || info.getLockOwnerId() < 0) continue;
            Thread.State s = info.getThreadState();
            StackTraceElement[] st = info.getStackTrace();
            boolean parked = (s == Thread.State.WAITING || s == Thread.State.TIMED_WAITING) && stateOf(info, st).equals("PARKED");
            if (s == Thread.State.BLOCKED || parked) waiting.put(info.getThreadId(), info);
        }
        if (waiting.isEmpty()) return List.of();
        long[] ids = new long[waiting.size()];
        int k = 0;
        for (long id : waiting.keySet()) ids[k++] = id;
        return cycles(ids, waiting);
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
            List<Long> members = new ArrayList<>(path.subList(from, path.size()));
            // A path that ran into the cycle from outside meets it anywhere: start at its lowest id all the same.
            Collections.rotate(members, -members.indexOf(Collections.min(members)));
            List<DeadlockLink> cycle = new ArrayList<>();
            for (long id : members) {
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
