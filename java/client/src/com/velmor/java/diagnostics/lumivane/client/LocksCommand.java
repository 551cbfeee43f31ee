package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.agent.api.LockEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParentCommand;

/**
 * {@code lumivane PID locks [--seconds N]}: switches the VM's lock monitor on
 * for N seconds and shows what it gathered. The target switches it off again
 * itself, also when this client goes away meanwhile.
 */
@Command(name = "locks", description = "sample the VM's lock statistics (contention percentages, hold times)")
final class LocksCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Option(names = "--seconds", paramLabel = "N", description = "sampling time (default ${DEFAULT-VALUE})")
    int seconds = 5;

    @Override public void run() {
        if (seconds <= 0) throw new CliException(Exit.USAGE, "--seconds must be at least 1");
        Deadline.allow(seconds);
        try (Target t = root.target()) {
            LockReport r = Progress.standard().run("sampling the lock statistics of VM " + t.pid + " for " + seconds + " s",
                                                   () -> t.agent.sampleLocks(seconds));
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "seconds", seconds, "intervalTicks", r.intervalTicks(),
                                    "stopMessage", r.stopMessage(), "monitors", r.monitors()));
                return;
            }
            out.lines(render(t.pid, seconds, r));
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
}
