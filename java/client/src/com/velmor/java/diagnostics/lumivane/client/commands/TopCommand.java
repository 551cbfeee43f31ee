package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.output.CpuShares;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * {@code lumivane PID top [--seconds S] [--count N] [--watch]}: the threads
 * that used the most CPU between two readings of the ThreadMXBean's
 * per-thread CPU clocks S seconds apart, with their state and top frames;
 * with --watch a new table every S seconds until the client is stopped.
 */
public final class TopCommand implements Action<Invocation> {
    static final String SOURCE = CpuShares.SOURCE;
    static final int FRAMES = 3;

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("top", new TopCommand(), "the threads that used the most CPU over some seconds")
            .option(Option.integer("--seconds", "S", "time between the two readings (default {default})").byDefault("2")
                    .range(1, 3600, "seconds"))
            .option(Option.integer("--count", "N", "show the N busiest threads (default {default})").byDefault("10")
                    .atLeast(1))
            .option(Option.flag("--watch", "a new table every S seconds until stopped (Ctrl-C)"));
    }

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
                List<CpuShares.Busy> busiest = CpuShares.busiest(before, after, count, t.agent);
                double interval = (after.nanoTime() - before.nanoTime()) / 1e9;
                double vm = CpuShares.vmPercent(before, after);
                if (out.json) {
                    out.json(JsonRecords.top(t.pid, before, after, busiest));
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

    static List<String> render(long pid, double interval, double vm, int processors, List<CpuShares.Busy> busiest) {
        List<String> lines = new ArrayList<>();
        lines.add(String.format(Locale.ROOT, "Busiest threads of VM %d over %.1f s: the VM used %s of one core (%d cores);"
                                + " from %s", pid, interval, vm < 0 ? "an unknown share" : pct(vm), processors, SOURCE));
        Table table = new Table("THREAD", ">CPU", ">USER", ">SYSTEM", "STATE");
        for (CpuShares.Busy b : busiest) {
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
