package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.Durations;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.NamedCount;
import com.velmor.java.diagnostics.lumivane.agent.api.StackCount;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.ValueChecks;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Progress;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * {@code lumivane PID locks [--seconds N] [--threshold DURATION]}: samples
 * the VM's lock statistics for N seconds and shows what it gathered: the
 * VM's lock monitor where it has one, JDK Flight Recorder's lock events on a
 * standard VM. The target ends the sampling itself, also when this client
 * goes away meanwhile.
 */
public final class LocksCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("locks", new LocksCommand(),
                              "sample the VM's lock statistics (contention, waits, hold times where the VM has them)")
            .option(Option.integer("--seconds", "N", "sampling time, at most " + LumivaneMXBean.MAX_SAMPLE_SECONDS
                                   + " (default {default})").byDefault("5")
                    .range(1, LumivaneMXBean.MAX_SAMPLE_SECONDS, "seconds"))
            .option(Option.text("--threshold", "DURATION", "JDK Flight Recorder: leave out entries and waits shorter than"
                                + " this (e.g. 500us, 10ms; default: the agent's lockThreshold option, 1ms)")
                    .checked(ValueChecks.DURATION))
            .option(Option.flag("--stacks", "JDK Flight Recorder: the waiting threads' stacks, merged, under each lock"));
    }

    static final String STANDARD_LIMIT = "a standard VM sees contended acquisitions only:"
                                         + " no uncontended acquisitions, no hold times";

    @Override public void run(Invocation root, Values v) {
        int seconds = v.integer("--seconds");
        String threshold = v.text("--threshold");
        long thresholdNanos = threshold == null ? -1 : Durations.nanos(threshold);
        boolean stacks = v.flag("--stacks");
        Deadline.allow(seconds);
        try (Target t = root.target()) {
            LockReport r = Progress.standard().run("sampling the lock statistics of VM " + t.pid + " for " + seconds + " s",
                () -> stacks ? t.agent.sampleLocksWith(seconds, thresholdNanos, true)
                      : thresholdNanos < 0 ? t.agent.sampleLocks(seconds) : t.agent.sampleLocksAbove(seconds, thresholdNanos));
            Out out = root.out();
            if (out.json) {
                if (r.source() == Source.EXTENSION) {
                    out.json(Out.object("pid", t.pid, "source", r.source(), "seconds", seconds,
                                        "intervalTicks", r.intervalTicks(), "stopMessage", r.stopMessage(),
                                        "monitors", r.monitors()));
                } else {
                    out.json(Out.object("pid", t.pid, "source", r.source(), "seconds", seconds,
                                        "intervalNanos", r.intervalNanos(), "thresholdNanos", r.thresholdNanos(),
                                        "contention", r.contention(), "beginEpochMicros", r.beginEpochMicros(),
                                        "endEpochMicros", r.endEpochMicros(), "complete", r.complete(),
                                        "rowCap", r.rowCap()));
                }
                return;
            }
            out.lines(r.source() == Source.EXTENSION ? render(t.pid, seconds, r) : renderRecorder(t.pid, seconds, r));
        }
    }

    static List<String> render(long pid, int seconds, LockReport r) {
        List<String> lines = new ArrayList<>();
        if (r.stopMessage() != null) {
            lines.add("Lock statistics of VM " + pid + " could not be decoded whole: " + r.stopMessage().trim());
            return lines;
        }
        lines.add("Lock statistics of VM " + pid + " over " + seconds + " s (" + Units.count(r.intervalTicks())
                  + " cycle-counter ticks): " + r.monitors().size() + " monitors");
        Table t = new Table("KIND", ">ACQUIRED", ">RECURSIVE", ">CONTENDED", ">CONTENDED %", ">HELD %", ">AVG HOLD", "MONITOR");
        for (LockEntry e : r.monitors()) {
            t.row(e.kind() == LockEntry.Kind.JAVA ? "java" : "system", Units.count(e.acquisitions()), Units.count(e.recursive()),
                  Units.count(e.contended()), Units.percent(e.contendedPercent()), Units.percent(e.heldPercent()),
                  String.format(Locale.ROOT, "%.0f", e.averageHold()), e.name());
        }
        lines.addAll(t.lines("  "));
        return lines;
    }

    static final String WINDOW_NOTE = "a wait counts in the window in which it ends, with its whole duration;"
                                      + " one row per lock class and contention site (its first frame outside the"
                                      + " lock implementation), at most ";

    /** A report of JDK Flight Recorder's lock events: one row per lock class and site, a class's sites together. */
    static List<String> renderRecorder(long pid, int seconds, LockReport r) {
        List<String> lines = new ArrayList<>();
        lines.add("Lock contention of VM " + pid + " over " + seconds + " s: " + r.contention().size() + " locks");
        lines.add("source: " + r.source().text() + " (jdk.JavaMonitorEnter, jdk.JavaMonitorWait, jdk.ThreadPark),"
                  + " threshold " + Durations.text(r.thresholdNanos()));
        lines.add(STANDARD_LIMIT);
        lines.add(WINDOW_NOTE + r.rowCap() + " (the rest in \"(others)\")");
        if (!r.complete()) {
            lines.add("the target could not read its last lock events in time: the figures end before the window does");
        }
        if (r.contention().isEmpty()) {
            lines.add("no thread waited for a lock" + (r.thresholdNanos() > 0 ? " that long" : ""));
            return lines;
        }
        List<ContentionEntry> rows = grouped(r.contention());
        Table t = new Table("KIND", ">ENTRIES", ">TOTAL WAIT", ">LONGEST", ">THREADS", ">OBJECTS", "LOCK", "SITE", "HELD BY",
                            "WAITERS");
        String previous = null;
        for (ContentionEntry e : rows) {
            String group = e.kind().contention() + " " + e.className();
            t.row(kindText(e.kind()), Units.count(e.events()), Durations.text(e.totalWaitNanos()),
                  Durations.text(e.longestWaitNanos()), e.threads(), e.objects(),
                  group.equals(previous) ? "" : e.className(), e.site() == null ? "" : e.site(), counts(e.heldBy()),
                  counts(e.waiters()));
            previous = group;
        }
        lines.addAll(t.lines("  "));
        for (ContentionEntry e : rows) {
            if (e.stacks().isEmpty()) continue;
            lines.add("");
            lines.add(Terminal.text("stacks waiting for " + e.className() + (e.site() == null ? "" : " at " + e.site()) + ":"));
            for (StackCount s : e.stacks()) {
                String n = Units.count(s.count()) + "x";
                for (int i = 0; i < s.frames().size(); i++) {
                    lines.add(Terminal.text(String.format(Locale.ROOT, "  %10s  %s", i == 0 ? n : "", s.frames().get(i))));
                }
            }
        }
        return lines;
    }

    /** Contention before waits; in each, the classes by their total wait and under each its sites by theirs. */
    static List<ContentionEntry> grouped(List<ContentionEntry> entries) {
        Map<String, Long> classTotal = new LinkedHashMap<>();
        for (ContentionEntry e : entries) classTotal.merge(e.kind().contention() + " " + e.className(), e.totalWaitNanos(), Long::sum);
        List<ContentionEntry> out = new ArrayList<>(entries);
        out.sort(Comparator.comparing((ContentionEntry e) -> !e.kind().contention())
                 .thenComparing(ContentionEntry::others)
                 .thenComparing(e -> -classTotal.get(e.kind().contention() + " " + e.className()))
                 .thenComparing(ContentionEntry::className)
                 .thenComparing(Comparator.comparingLong(ContentionEntry::totalWaitNanos).reversed())
                 .thenComparing(e -> e.site() == null ? "" : e.site()));
        return out;
    }

    /** "name (count), ..." as the agent listed them, the most frequent first. */
    static String counts(List<NamedCount> names) {
        List<String> parts = new ArrayList<>(names.size());
        for (NamedCount n : names) parts.add(n.name() + " (" + Units.count(n.count()) + ")");
        return String.join(", ", parts);
    }

    static String kindText(ContentionEntry.Kind k) {
        return switch (k) {
            case MONITOR_ENTER -> "monitor";
            case LOCK_PARK -> "j.u.c. lock";
            case MONITOR_WAIT -> "wait";
            case CONDITION_WAIT -> "condition";
        };
    }
}
