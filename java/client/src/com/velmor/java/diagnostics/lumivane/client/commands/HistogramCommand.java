package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Progress;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code lumivane PID histogram [--top N] [--live|--all] [--source agent|vm] [--unsafe-on-this-vm]}:
 * objects and bytes per class, largest first. The agent refuses its heap walk
 * where HotSpot's escape barrier makes it unsafe, unless the flag insists.
 */
public final class HistogramCommand implements Action<Invocation> {
    /** The flag by which a user takes the heap walk's risk; the agent's refusal names it. */
    static final String UNSAFE = "--unsafe-on-this-vm";
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("histogram", new HistogramCommand(), "class histogram of the heap, sorted by bytes")
            .option(Option.integer("--top", "N", "show the N largest classes (default {default}; 0: all)").byDefault("20")
                    .atLeast(0))
            .option(Option.flag("--live", "live objects: a full collection first (the default)").exclusive("which"))
            .option(Option.flag("--all", "every object on the heap, unreachable ones included; no collection")
                    .exclusive("which"))
            .option(Option.choice("--source", "agent: the agent's JVMTI heap walk; vm: the VM's own parallel heap"
                                  + " inspection (HotSpot); default: the one that pauses the application less (the VM's"
                                  + " where it has one)", "agent", "vm"))
            .option(Option.flag(UNSAFE, "take the agent's heap walk also where it can crash the VM"
                                + " (HotSpot's escape barrier, with escape analysis on)"))
            .option(Option.integer("--diff", "S", "two histograms S seconds apart, sorted by growth in bytes")
                    .range(1, 3600, "seconds"));
    }

    @Override public void run(Invocation root, Values v) {
        int top = v.integer("--top");
        boolean live = !v.flag("--all");
        String source = v.text("--source");
        String asked = source == null ? "" : source.equals("vm") ? ClassHistogram.Source.VM_HEAP_INSPECTION.name()
                                                                 : ClassHistogram.Source.AGENT_HEAP_WALK.name();
        if (v.text("--diff") != null) {
            diff(root, v.integer("--diff"), asked, live, top, v.flag(UNSAFE));
            return;
        }
        try (Target t = root.target()) {
            ClassHistogram h = Progress.standard().run((live ? "collecting and counting" : "counting")
                                                       + " the heap of VM " + t.pid,
                                                       () -> v.flag(UNSAFE)
                                                             ? t.agent.classHistogramUnsafeOnThisVm(asked, live, top)
                                                             : t.agent.classHistogramFrom(asked, live, top));
            Out out = root.out();
            if (out.json) {
                out.json(JsonRecords.histogram(t.pid, h));
                return;
            }
            out.lines(render(t.pid, h));
        }
    }

    private static void diff(Invocation root, int seconds, String asked, boolean live, int top, boolean unsafe) {
        Deadline.allow(seconds);
        try (Target t = root.target()) {
            String what = (live ? "collecting and counting" : "counting") + " the heap of VM " + t.pid;
            ClassHistogram before = Progress.standard().run(what, () -> histogram(t, unsafe, asked, live));
            try {
                Thread.sleep(seconds * 1000L);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new CliException(Exit.FAILED, "interrupted");
            }
            ClassHistogram after = Progress.standard().run(what + " again",
                                                           () -> histogram(t, unsafe, asked, live));
            List<HistogramDiff.Growth> all = HistogramDiff.growth(before, after);
            List<HistogramDiff.Growth> shown = top == 0 ? all : all.subList(0, Math.min(top, all.size()));
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "source", after.source(), "live", after.live(), "seconds", seconds,
                                    "classCount", all.size(), "classes", shown));
                return;
            }
            out.lines(HistogramDiff.render(t.pid, seconds, after, shown, all.size()));
        }
    }

    /** Every class's figures, from the walk also where it is unsafe when the user said so. */
    private static ClassHistogram histogram(Target t, boolean unsafe, String asked, boolean live) {
        return unsafe ? t.agent.classHistogramUnsafeOnThisVm(asked, live, 0) : t.agent.classHistogramFrom(asked, live, 0);
    }

    static String sourceText(ClassHistogram.Source s) {
        return s == ClassHistogram.Source.VM_HEAP_INSPECTION ? "the VM's own heap inspection"
                                                             : "the agent's JVMTI heap walk";
    }

    static List<String> render(long pid, ClassHistogram h) {
        List<String> lines = new ArrayList<>();
        boolean cut = h.classes().size() < h.classCount();
        lines.add("Class histogram of VM " + pid + ": " + (cut ? "top " + h.classes().size() + " of " : "")
                  + Units.count(h.classCount()) + " classes, by bytes");
        lines.add("Source: " + sourceText(h.source()) + "; " + (h.live() ? "live objects (after a full collection)"
                                                                          : "all objects (unreachable ones included)")
                  + "; " + Units.count(h.classesWithInstances()) + " classes with instances, "
                  + (h.loadedClasses() < 0 ? "loaded classes unknown" : Units.count(h.loadedClasses()) + " loaded"));
        Table t = new Table(">#", ">BYTES", ">SIZE", ">OBJECTS", "CLASS");
        int rank = 1;
        for (ClassEntry e : h.classes()) {
            t.row(rank++, Units.count(e.bytes()), Units.bytes(e.bytes()), Units.count(e.count()), e.className());
        }
        lines.addAll(t.lines("  "));
        lines.add("Total: " + Units.count(h.totalCount()) + " objects, " + Units.count(h.totalBytes()) + " bytes ("
                  + Units.bytes(h.totalBytes()) + ") in " + Units.count(h.classCount()) + " classes");
        return lines;
    }
}
