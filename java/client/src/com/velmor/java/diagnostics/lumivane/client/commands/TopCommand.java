package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.StackFrame;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadCpu;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * {@code lumivane PID top [--seconds S] [--count N] [--watch]}: the threads
 * that used the most CPU between two readings of the ThreadMXBean's
 * per-thread CPU clocks S seconds apart, with their state and top frames;
 * with --watch a new table every S seconds until the client is stopped.
 */
public final class TopCommand implements Action<Invocation> {
    static final String SOURCE = "the VM's ThreadMXBean (per-thread CPU time, two readings)";
    static final int FRAMES = 3;

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("top", new TopCommand(), "the threads that used the most CPU over some seconds")
            .option(Option.integer("--seconds", "S", "time between the two readings (default {default})").byDefault("2")
                    .range(1, 3600, "seconds"))
            .option(Option.integer("--count", "N", "show the N busiest threads (default {default})").byDefault("10")
                    .atLeast(1))
            .option(Option.flag("--watch", "a new table every S seconds until stopped (Ctrl-C)"));
    }

    /** One thread's share over the interval. */
    record Busy(long id, String name, double cpuPercent, double userPercent, double systemPercent, String state,
                List<String> topFrames) {}

    @Override public void run(Invocation root, Values v) {
        int seconds = v.integer("--seconds");
        int count = v.integer("--count");
        boolean watch = v.flag("--watch");
        Deadline.allow(seconds);
        try (Target t = root.target()) {
            if (watch) Deadline.release();
            Out out = root.out();
            CpuReading before = t.agent.readThreadCpu();
            do {
                sleep(seconds);
                CpuReading after = t.agent.readThreadCpu();
                List<Busy> busiest = busiest(before, after, count, t);
                double interval = (after.nanoTime() - before.nanoTime()) / 1e9;
                double vm = before.processCpuNanos() < 0 || after.processCpuNanos() < 0 ? -1
                    : percent(after.processCpuNanos() - before.processCpuNanos(), after.nanoTime() - before.nanoTime());
                if (out.json) {
                    out.json(Out.object("pid", t.pid, "source", SOURCE, "intervalNanos", after.nanoTime() - before.nanoTime(),
                                        "processors", after.processors(), "vmCpuPercent", vm < 0 ? null : round(vm),
                                        "threads", busiest));
                } else {
                    out.lines(render(t.pid, interval, vm, after.processors(), busiest));
                    if (watch) out.line("");
                }
                before = after;
            } while (watch);
        }
    }

    private static void sleep(int seconds) {
        try {
            Thread.sleep(seconds * 1000L);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new CliException(Exit.FAILED, "interrupted");
        }
    }

    /** The count busiest threads of the interval; a thread that ended meanwhile is left out, one that started counts from 0. */
    static List<Busy> busiest(CpuReading before, CpuReading after, int count, Target t) {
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
        for (ThreadStack s : t.agent.getThreadStacksOf(ids, FRAMES)) stacks.put(s.id(), s);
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

    static double round(double d) { return Math.round(d * 10) / 10.0; }

    static List<String> render(long pid, double interval, double vm, int processors, List<Busy> busiest) {
        List<String> lines = new ArrayList<>();
        lines.add(String.format(Locale.ROOT, "Busiest threads of VM %d over %.1f s: the VM used %s of one core (%d cores);"
                                + " from %s", pid, interval, vm < 0 ? "an unknown share" : pct(vm), processors, SOURCE));
        Table table = new Table("THREAD", ">CPU", ">USER", ">SYSTEM", "STATE");
        for (Busy b : busiest) {
            table.row(b.name(), pct(b.cpuPercent()), b.userPercent() < 0 ? "?" : pct(b.userPercent()),
                      b.systemPercent() < 0 ? "?" : pct(b.systemPercent()), ThreadsCommand.displayState(b.state()));
        }
        List<String> rows = table.lines("  ");
        lines.add(rows.get(0));
        for (int k = 0; k < busiest.size(); k++) {
            lines.add(rows.get(k + 1));
            for (String f : busiest.get(k).topFrames()) lines.add(ThreadStackLines.INDENT + "at " + ThreadStackLines.escaped(f));
        }
        return lines;
    }

    private static String pct(double d) { return String.format(Locale.ROOT, "%.1f%%", d); }
}
