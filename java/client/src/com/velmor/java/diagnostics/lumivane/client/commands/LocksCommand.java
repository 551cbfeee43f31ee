package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.Durations;
import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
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
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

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
                                + " this (e.g. 500us, 10ms; default: the agent's lockThreshold option, 0)")
                    .checked(ValueChecks.DURATION));
    }

    static final String STANDARD_LIMIT = "a standard VM sees contended acquisitions only:"
                                         + " no uncontended acquisitions, no hold times";

    @Override public void run(Invocation root, Values v) {
        int seconds = v.integer("--seconds");
        String threshold = v.text("--threshold");
        long thresholdNanos = threshold == null ? -1 : Durations.nanos(threshold);
        Deadline.allow(seconds);
        try (Target t = root.target()) {
            LockReport r = Progress.standard().run("sampling the lock statistics of VM " + t.pid + " for " + seconds + " s",
                () -> thresholdNanos < 0 ? t.agent.sampleLocks(seconds) : t.agent.sampleLocksAbove(seconds, thresholdNanos));
            Out out = root.out();
            if (out.json) {
                if (r.source() == Source.EXTENSION) {
                    out.json(Out.object("pid", t.pid, "source", r.source(), "seconds", seconds,
                                        "intervalTicks", r.intervalTicks(), "stopMessage", r.stopMessage(),
                                        "monitors", r.monitors()));
                } else {
                    out.json(Out.object("pid", t.pid, "source", r.source(), "seconds", seconds,
                                        "intervalNanos", r.intervalNanos(), "thresholdNanos", r.thresholdNanos(),
                                        "contention", r.contention()));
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

    /** A report of JDK Flight Recorder's lock events. */
    static List<String> renderRecorder(long pid, int seconds, LockReport r) {
        List<String> lines = new ArrayList<>();
        lines.add("Lock contention of VM " + pid + " over " + seconds + " s: " + r.contention().size() + " locks");
        lines.add("source: " + r.source().text() + " (jdk.JavaMonitorEnter, jdk.JavaMonitorWait, jdk.ThreadPark),"
                  + " threshold " + Durations.text(r.thresholdNanos()));
        lines.add(STANDARD_LIMIT);
        if (r.contention().isEmpty()) {
            lines.add("no thread waited for a lock" + (r.thresholdNanos() > 0 ? " that long" : ""));
            return lines;
        }
        Table t = new Table("KIND", ">ENTRIES", ">TOTAL WAIT", ">LONGEST", ">THREADS", "LOCK", "WAITING IN");
        for (ContentionEntry e : r.contention()) {
            t.row(kindText(e.kind()), Units.count(e.events()), Durations.text(e.totalWaitNanos()),
                  Durations.text(e.longestWaitNanos()), e.threads(),
                  e.className() + "@" + Long.toHexString(e.address()), String.join("; ", e.topFrames()));
        }
        lines.addAll(t.lines("  "));
        return lines;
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
