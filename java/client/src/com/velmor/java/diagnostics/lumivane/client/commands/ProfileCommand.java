package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Progress;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import com.velmor.java.diagnostics.lumivane.client.output.OutputFile;
import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * {@code lumivane PID profile [--event cpu|alloc|lock] [--seconds S]
 * [--period MS] [--out FILE]}: a profile from a JDK Flight Recorder recording
 * in the target. FILE by its ending: .html a self-contained flame graph,
 * .collapsed or .txt folded stacks, .jfr the recording itself (the VM writes
 * it); without --out the top 20 methods as a table.
 */
public final class ProfileCommand implements Action<Invocation> {
    static final int TOP = 20;

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("profile", new ProfileCommand(),
                                    "a CPU, allocation or lock profile from JDK Flight Recorder, as a table or a flame graph")
            .option(Option.choice("--event", "cpu: execution samples; alloc: allocation samples by bytes; lock: contended"
                                  + " monitor enters and parks by time (default cpu)", "cpu", "alloc", "lock"))
            .option(Option.integer("--seconds", "S", "how long to record (default {default})").byDefault("30")
                    .range(1, 3600, "seconds"))
            .option(Option.integer("--period", "MS", "cpu: the sampling period in milliseconds (default {default})")
                    .byDefault("20").range(1, 10_000, "milliseconds"))
            .option(Option.text("--out", "FILE", "write FILE: .html a flame graph, .collapsed or .txt folded stacks,"
                                + " .jfr the recording; default: the top " + TOP + " methods as a table"));
    }

    enum Form { HTML, FOLDED, JFR }

    static Form form(String file) {
        String f = file.toLowerCase(Locale.ROOT);
        if (f.endsWith(".html") || f.endsWith(".htm")) return Form.HTML;
        if (f.endsWith(".collapsed") || f.endsWith(".txt")) return Form.FOLDED;
        if (f.endsWith(".jfr")) return Form.JFR;
        throw new CliException(Exit.USAGE, "--out takes a file ending in .html, .collapsed, .txt or .jfr: " + file);
    }

    @Override public void run(Invocation root, Values v) {
        String event = v.text("--event") == null ? "cpu" : v.text("--event");
        int seconds = v.integer("--seconds");
        int period = v.integer("--period");
        String outName = v.text("--out");
        Form form = outName == null ? null : form(outName);
        OutputFile file = form == null || form == Form.JFR ? null : OutputFile.of(Path.of(outName));
        String raw = form == Form.JFR
            ? HeapDumpCommand.checked(outName, !ContainerView.of(Target.parsePid(root.pid)).inContainer()).toString() : "";
        Deadline.allow(seconds + 60);
        try (Target t = root.target()) {
            // Ctrl-C ends the client; its hook ends the recording in the target too, not at the time's end.
            String id = java.util.UUID.randomUUID().toString();
            Thread hook = new Thread(new Cancel(t, id), "lumivane profile cancel");
            Runtime.getRuntime().addShutdownHook(hook);
            Profile p;
            try {
                p = Progress.standard().run("profiling VM " + t.pid + " (" + event + ") for " + seconds + " s",
                                            () -> t.agent.profile(event, seconds, period, raw, id));
            } finally {
                try {
                    Runtime.getRuntime().removeShutdownHook(hook);
                } catch (IllegalStateException shuttingDown) {
                    // the hook runs now
                }
            }
            Out out = root.out();
            if (file != null) {
                write(file, form, p, t.pid);
            }
            if (out.json) {
                out.json(Out.object("pid", t.pid, "source", p.source(), "event", p.event(), "intervalNanos", p.intervalNanos(),
                                    "periodMillis", p.periodMillis(), "samples", p.samples(), "weightUnit", p.weightUnit(),
                                    "totalWeight", p.totalWeight(), "distinctStacks", p.stacks().size(),
                                    "samplesBeyondBound", p.samplesBeyondBound(),
                                    "file", file != null ? file.path.toString() : p.rawFile().isEmpty() ? null : p.rawFile(),
                                    "methods", form == null ? top(p) : null));
                return;
            }
            out.lines(heading(t.pid, p));
            if (file != null) out.line("written: " + ThreadStackLines.escaped(file.path.toString()));
            else if (!p.rawFile().isEmpty()) {
                out.line("written: " + ThreadStackLines.escaped(p.rawFile()) + " (" + Units.bytes(p.rawBytes())
                         + ", the recording as the VM wrote it)");
            } else {
                out.lines(table(p));
            }
        }
    }

    /** The shutdown hook's call (a class, not a lambda: the class-data archive holds no spun lambda). */
    private static final class Cancel implements Runnable {
        private final Target target;
        private final String id;

        Cancel(Target target, String id) {
            this.target = target;
            this.id = id;
        }

        @Override public void run() {
            try {
                target.agent.cancelProfile(id);
            } catch (RuntimeException gone) {
                // The VM went away: so did the recording.
            }
        }
    }

    static List<ProfileTree.MethodWeight> top(Profile p) {
        List<ProfileTree.MethodWeight> all = ProfileTree.methods(p);
        return all.subList(0, Math.min(TOP, all.size()));
    }

    static List<String> heading(long pid, Profile p) {
        List<String> lines = new ArrayList<>();
        lines.add(String.format(Locale.ROOT, "%s profile of VM %d over %.1f s: %s samples%s, %s distinct stacks",
                                title(p.event()), pid, p.intervalNanos() / 1e9, Units.count(p.samples()),
                                p.event().equals("cpu") ? "" : " weighing " + weight(p.event(), p.totalWeight()),
                                Units.count(p.stacks().size())));
        lines.add("source: JDK Flight Recorder (" + events(p.event()) + ")"
                  + (p.event().equals("cpu") ? ", every " + p.periodMillis() + " ms" : ""));
        if (p.samplesBeyondBound() > 0) {
            lines.add(Units.count(p.samplesBeyondBound()) + " samples of stacks beyond the bound of distinct stacks are"
                      + " counted under one stack of their own");
        }
        return lines;
    }

    static String title(String event) {
        return event.equals("cpu") ? "CPU" : event.equals("alloc") ? "Allocation" : "Lock";
    }

    static String events(String event) {
        return event.equals("cpu") ? "jdk.ExecutionSample, jdk.NativeMethodSample"
            : event.equals("alloc") ? "jdk.ObjectAllocationSample, weighted by bytes"
            : "jdk.JavaMonitorEnter, jdk.ThreadPark, weighted by time";
    }

    static String weight(String event, long w) {
        return event.equals("alloc") ? Units.bytes(w) : event.equals("lock") ? String.format(Locale.ROOT, "%.3f s", w / 1e9)
                                                      : Units.count(w);
    }

    static List<String> table(Profile p) {
        Table t = new Table(">SELF", ">SELF%", ">TOTAL", ">TOTAL%", "METHOD");
        double all = Math.max(1, p.totalWeight());
        for (ProfileTree.MethodWeight m : top(p)) {
            t.row(weight(p.event(), m.self()), pct(m.self() / all), weight(p.event(), m.total()), pct(m.total() / all),
                  m.method());
        }
        return t.lines("  ");
    }

    private static String pct(double share) { return String.format(Locale.ROOT, "%.1f%%", share * 100); }

    private static void write(OutputFile file, Form form, Profile p, long pid) {
        try {
            file.write(os -> {
                Writer w = new java.io.BufferedWriter(new OutputStreamWriter(os, StandardCharsets.UTF_8), 1 << 16);
                if (form == Form.HTML) FlameGraphPage.write(p, title(p.event()) + " profile of VM " + pid, w);
                else ProfileTree.writeFolded(p, w);
                w.flush();
            });
        } catch (java.io.IOException e) {
            throw new CliException(Exit.FAILED, "cannot write " + file.path + ": " + e.getMessage(), e);
        }
    }
}
