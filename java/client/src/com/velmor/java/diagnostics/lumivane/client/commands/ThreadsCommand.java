package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/** {@code lumivane PID threads}: the live threads, grouped by state. */
public final class ThreadsCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("threads", new ThreadsCommand(),
                              "the live threads grouped by state, with the monitors they own, are blocked on and wait on,"
                              + " and any deadlock")
            .option(Option.integer("--stacks", "N", "each thread's stack under its row, N frames (0 or bare: all)")
                    .bareMeans("0").atLeast(0));
    }

    /** Display order of the states; others follow in name order. */
    static final List<String> STATE_ORDER = List.of("RUNNABLE", "NATIVE", "BLOCKED ON MONITOR EVENT", "OBJECT WAIT",
        "WAITING INDEFINATELY", "WAITING", "PARKED", "WAITING WITH TIMEOUT", "SLEEPING", "SUSPENDED", "INTERRUPTED",
        "ALIVE", "NEW", "TERMINATED");

    @Override public void run(Invocation root, Values v) {
        try (Target t = root.target()) {
            ThreadReport r = t.agent.getThreads();
            List<ThreadStack> stacks = v.text("--stacks") == null ? null : t.agent.getThreadStacks(v.integer("--stacks"));
            List<Deadlock> deadlocks = t.agent.getDeadlocks();
            Out out = root.out();
            if (out.json) {
                out.json(JsonRecords.threads(t.pid, r, deadlocks, stacks));
                return;
            }
            List<String> lines = render(t.pid, r, r.source() == ThreadReport.Source.NATIVE ? ""
                                                                                           : t.agent.getThreadSourceReason(),
                                        stacks);
            lines.addAll(ThreadStackLines.deadlocks(deadlocks));
            out.lines(lines);
        }
    }

    /** The source in words, with why the ThreadMXBean was used when the agent says why. */
    static String sourceText(ThreadReport.Source s, String reason) {
        return s == ThreadReport.Source.NATIVE ? "the agent's native thread report"
            : "the VM's ThreadMXBean (" + (reason == null || reason.isEmpty()
                                           ? "the native thread report is not available in this VM" : reason) + ")";
    }

    /** The listing as text lines. */
    static List<String> render(long pid, ThreadReport r) { return render(pid, r, ""); }

    /** The listing as text lines; {@code reason}: why the ThreadMXBean gave it. */
    static List<String> render(long pid, ThreadReport r, String reason) { return render(pid, r, reason, null); }

    /** The listing as text lines, each thread's stack under its row when {@code stacks} is not null. */
    static List<String> render(long pid, ThreadReport r, String reason, List<ThreadStack> stacks) {
        Map<String, List<ThreadEntry>> groups = new TreeMap<>(new StateOrder());
        for (ThreadEntry e : r.threads()) groups.computeIfAbsent(e.state(), k -> new ArrayList<>()).add(e);
        // One table for all groups, so that the columns line up across them.
        Table table = new Table("NAME", ">PRIO", "DAEMON", "OWNS MONITORS", "BLOCKED ON", "WAITING ON");
        List<List<ThreadEntry>> sortedGroups = new ArrayList<>();
        for (List<ThreadEntry> g : groups.values()) {
            List<ThreadEntry> sorted = new ArrayList<>(g);
            sorted.sort(new ByName());
            sortedGroups.add(sorted);
            for (ThreadEntry e : sorted) {
                table.row(e.name(), e.priority(), e.daemon() ? "daemon" : "", String.join(", ", e.ownedMonitors()),
                          e.contended().orElse(""), waitingOnText(e));
            }
        }
        List<String> rows = table.lines("  ");
        List<String> lines = new ArrayList<>();
        lines.add("Threads of VM " + pid + ": " + r.threads().size() + ", from " + sourceText(r.source(), reason));
        ThreadStackLines byName = stacks == null ? null : new ThreadStackLines(stacks);
        if (byName != null) lines.add("Stacks from " + ThreadStackLines.SOURCE);
        int next = 1;
        for (List<ThreadEntry> g : sortedGroups) {
            lines.add("");
            lines.add(displayState(g.get(0).state()) + " (" + g.size() + ")");
            lines.add(rows.get(0));
            for (ThreadEntry e : g) {
                lines.add(rows.get(next++));
                if (byName != null) lines.addAll(byName.linesFor(e));
            }
        }
        return lines;
    }

    /** The "waiting on" cell: the object or blocker, and who owns it where it has an owner. */
    static String waitingOnText(ThreadEntry e) {
        if (e.waitingOn() == null) return "";
        return e.waitingOnOwner() == null ? e.waitingOn() : e.waitingOn() + " (owned by " + e.waitingOnOwner() + ")";
    }

    /*
     * The two orders are classes: the JDK's comparator combinators would spin
     * their lambdas at run time, which the class-data archive cannot hold.
     */

    /** States in the order of STATE_ORDER, any other after them by name. */
    private static final class StateOrder implements Comparator<String> {
        @Override public int compare(String a, String b) {
            int c = Integer.compare(rank(a), rank(b));
            return c != 0 ? c : a.compareTo(b);
        }
    }

    private static final class ByName implements Comparator<ThreadEntry> {
        @Override public int compare(ThreadEntry a, ThreadEntry b) { return a.name().compareTo(b.name()); }
    }

    private static int rank(String state) {
        int i = STATE_ORDER.indexOf(state);
        return i < 0 ? STATE_ORDER.size() : i;
    }

    /** The report's texts, with its one misspelling put right for reading. */
    static String displayState(String state) {
        return state.replace("INDEFINATELY", "INDEFINITELY");
    }
}
