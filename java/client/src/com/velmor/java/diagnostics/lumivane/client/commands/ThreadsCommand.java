package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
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
                    .bareMeans("0").atLeast(0))
            .option(Option.flag("--synchronizers", "with --stacks: also the ownable synchronizers (ReentrantLock and the like)"
                                                   + " each thread holds, as jstack -l; the VM finds them by walking the whole"
                                                   + " heap inside the pause, which then grows with the heap")
                    .onlyWith("--stacks"));
    }

    /** Display order of the states; others follow in name order. */
    static final List<String> STATE_ORDER = List.of("RUNNABLE", "NATIVE", "BLOCKED ON MONITOR EVENT", "OBJECT WAIT",
        "WAITING INDEFINATELY", "WAITING", "PARKED", "WAITING WITH TIMEOUT", "SLEEPING", "SUSPENDED", "INTERRUPTED",
        "ALIVE", "NEW", "TERMINATED");

    @Override public void run(Invocation root, Values v) {
        try (Target t = root.target()) {
            Out out = root.out();
            if (v.text("--stacks") != null) {
                // Rows, stacks and cycles from one dump of the threads.
                ThreadDump d = t.agent.getThreadDump(v.integer("--stacks"), v.flag("--synchronizers"));
                if (out.json) {
                    out.json(JsonRecords.threads(t.pid, d));
                    return;
                }
                ThreadReport r = d.report();
                out.shown(text(t.pid, d, r.source() == ThreadReport.Source.NATIVE ? "" : t.agent.getThreadSourceReason()));
                return;
            }
            ThreadReport r = t.agent.getThreads();
            List<Deadlock> deadlocks = t.agent.getDeadlocks();
            if (out.json) {
                out.json(JsonRecords.threads(t.pid, r, deadlocks));
                return;
            }
            List<String> lines = render(t.pid, r, r.source() == ThreadReport.Source.NATIVE ? ""
                                                                                           : t.agent.getThreadSourceReason());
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
    static List<String> render(long pid, ThreadReport r, String reason) {
        List<List<ThreadEntry>> groups = groups(r);
        List<String> rows = table(groups).lines("  ");
        List<String> lines = new ArrayList<>();
        lines.add(heading(pid, r, reason));
        int next = 1;
        for (List<ThreadEntry> g : groups) {
            lines.add("");
            lines.add(groupHeading(g));
            lines.add(rows.get(0));
            for (int k = 0; k < g.size(); k++) lines.add(rows.get(next++));
        }
        return lines;
    }

    /**
     * The listing with each thread's stack under its row, and the Deadlock
     * section, as the terminal shows it, every line ended: one buffer, not a
     * string a line, for dumps of a million frames.
     */
    static String text(long pid, ThreadDump d, String reason) {
        ThreadReport r = d.report();
        List<List<ThreadEntry>> groups = groups(r);
        List<String> rows = table(groups).lines("  ");
        ThreadStackLines stacks = new ThreadStackLines(d);
        StringBuilder b = new StringBuilder((int) Math.min(Integer.MAX_VALUE - 16, stacks.chars() + 128L * rows.size() + 256));
        line(b, heading(pid, r, reason));
        line(b, "Stacks from " + ThreadStackLines.SOURCE);
        int next = 1;
        for (List<ThreadEntry> g : groups) {
            b.append('\n');
            line(b, groupHeading(g));
            line(b, rows.get(0));
            for (ThreadEntry e : g) {
                line(b, rows.get(next++));
                stacks.appendFor(b, e);
            }
        }
        for (String l : ThreadStackLines.deadlocks(d.deadlocks(), ThreadStackLines.SOURCE)) line(b, l);
        return b.toString();
    }

    private static void line(StringBuilder b, String text) { Terminal.append(b, text).append('\n'); }

    private static String heading(long pid, ThreadReport r, String reason) {
        return "Threads of VM " + pid + ": " + r.threads().size() + ", from " + sourceText(r.source(), reason);
    }

    private static String groupHeading(List<ThreadEntry> g) {
        return displayState(g.get(0).state()) + " (" + g.size() + ")";
    }

    /** The threads by state in display order, each group by name. */
    private static List<List<ThreadEntry>> groups(ThreadReport r) {
        Map<String, List<ThreadEntry>> groups = new TreeMap<>(new StateOrder());
        for (ThreadEntry e : r.threads()) groups.computeIfAbsent(e.state(), k -> new ArrayList<>()).add(e);
        List<List<ThreadEntry>> sorted = new ArrayList<>();
        for (List<ThreadEntry> g : groups.values()) {
            List<ThreadEntry> s = new ArrayList<>(g);
            s.sort(new ByName());
            sorted.add(s);
        }
        return sorted;
    }

    /** One table for all groups, so that the columns line up across them. */
    private static Table table(List<List<ThreadEntry>> groups) {
        Table table = new Table("NAME", ">PRIO", "DAEMON", "OWNS MONITORS", "BLOCKED ON", "WAITING ON");
        for (List<ThreadEntry> g : groups) {
            for (ThreadEntry e : g) {
                table.row(e.name(), e.priority(), e.daemon() ? "daemon" : "", String.join(", ", e.ownedMonitors()),
                          e.contended().orElse(""), waitingOnText(e));
            }
        }
        return table;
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
