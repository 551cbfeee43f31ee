package com.velmor.java.diagnostics.lumivane.client.output;

import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.StackFrame;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadCpu;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** The busiest threads between two CPU readings, as top and the live page show them. */
public final class CpuShares {
    public static final String SOURCE = "the VM's ThreadMXBean (per-thread CPU time, two readings)";
    public static final int FRAMES = 3;

    private CpuShares() {}

    /** One thread's share over the interval, in % of one core (-1: not measured), its state and top frames. */
    public record Busy(long id, String name, double cpuPercent, double userPercent, double systemPercent, String state,
                       List<String> topFrames) {}

    /** The VM's CPU % of one core over the interval; -1 where the VM gave no process CPU time. */
    public static double vmPercent(CpuReading before, CpuReading after) {
        if (before.processCpuNanos() < 0 || after.processCpuNanos() < 0) return -1;
        return percent(after.processCpuNanos() - before.processCpuNanos(), after.nanoTime() - before.nanoTime());
    }

    /**
     * The count busiest threads of the interval, their stacks asked of the
     * agent; a thread that ended meanwhile is left out, one that started
     * counts from 0.
     */
    public static List<Busy> busiest(CpuReading before, CpuReading after, int count, LumivaneMXBean agent) {
        Map<Long, ThreadCpu> earlier = new HashMap<>();
        for (ThreadCpu c : before.threads()) earlier.put(c.id(), c);
        long wall = Math.max(1, after.nanoTime() - before.nanoTime());
        List<long[]> used = new ArrayList<>();  // id, cpu, user (-1 unknown)
        Map<Long, String> names = new HashMap<>();
        for (ThreadCpu c : after.threads()) {
            ThreadCpu b = earlier.get(c.id());
            long cpu = c.cpuNanos() - (b == null ? 0 : b.cpuNanos());
            long user = c.userNanos() < 0 || (b != null && b.userNanos() < 0) ? -1
                : c.userNanos() - (b == null ? 0 : b.userNanos());
            // The user clock ticks coarser than the whole: never more than the whole.
            used.add(new long[] {c.id(), Math.max(0, cpu), user < 0 ? -1 : Math.max(0, Math.min(user, cpu))});
            names.put(c.id(), c.name());
        }
        used.sort(new ByCpu());
        List<long[]> top = used.subList(0, Math.min(count, used.size()));
        long[] ids = new long[top.size()];
        for (int k = 0; k < ids.length; k++) ids[k] = top.get(k)[0];
        Map<Long, ThreadStack> stacks = new HashMap<>();
        for (ThreadStack s : agent.getThreadStacksOf(ids, FRAMES)) stacks.put(s.id(), s);
        List<Busy> out = new ArrayList<>(top.size());
        for (long[] u : top) {
            ThreadStack s = stacks.get(u[0]);
            List<String> frames = new ArrayList<>(FRAMES);
            if (s != null) for (StackFrame f : s.frames()) frames.add(f.frame());
            double cpu = percent(u[1], wall);
            double user = u[2] < 0 ? -1 : percent(u[2], wall);
            out.add(new Busy(u[0], names.get(u[0]), round(cpu), user < 0 ? -1 : round(user),
                             user < 0 ? -1 : round(Math.max(0, cpu - user)), s == null ? "TERMINATED" : s.state(), frames));
        }
        return out;
    }

    private static final class ByCpu implements Comparator<long[]> {
        @Override public int compare(long[] a, long[] b) {
            int c = Long.compare(b[1], a[1]);
            return c != 0 ? c : Long.compare(a[0], b[0]);
        }
    }

    static double percent(long cpuNanos, long wallNanos) { return cpuNanos * 100.0 / Math.max(1, wallNanos); }

    public static double round(double d) { return Math.round(d * 10) / 10.0; }
}
