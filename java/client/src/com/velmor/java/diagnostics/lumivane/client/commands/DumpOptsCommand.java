package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Parameter;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.Out;

/**
 * {@code lumivane PID dumpopts [get | set TEXT | reset]}: the VM's dump
 * settings: the vendor extension's option texts, or on HotSpot its
 * manageable heap dump flags (set takes Flag=value[,Flag=value]).
 */
public final class DumpOptsCommand implements Action<Invocation> {
    static final String HOTSPOT = "HOTSPOT_DIAGNOSTIC_MXBEAN";

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("dumpopts", new DumpOptsCommand(),
                                    "show (default), set or reset the VM's dump options")
            .subcommand(CommandDefinition.of("get", new Get(), "show the VM's dump options"))
            .subcommand(CommandDefinition.of("set", new Set(), "apply a dump option text (the extension's, passed"
                                                               + " unchanged; on HotSpot Flag=value[,Flag=value])")
                        .parameter(Parameter.required("TEXT", "the dump option text")))
            .subcommand(CommandDefinition.of("reset", new Reset(), "return the dump options to the VM's defaults (HotSpot:"
                                                                   + " to their values when the agent started)"));
    }

    @Override public void run(Invocation root, Values v) { get(root); }

    static void get(Invocation root) {
        try (Target t = root.target()) {
            String options = t.agent.getDumpOptions();
            String source = t.agent.getDumpOptionsSource();
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "source", source, "dumpOptions", options));
                return;
            }
            out.line("Dump options of VM " + t.pid + ":");
            if (source.equals(HOTSPOT)) out.line("source: HotSpot's manageable flags (HotSpotDiagnosticMXBean)");
            // One setting a line (a value cannot hold a line break: the agent writes it as \x0a).
            for (String l : options.split("\n", -1)) out.line("  " + l);
        }
    }

    static final class Get implements Action<Invocation> {
        @Override public void run(Invocation root, Values v) { get(root); }
    }

    static final class Set implements Action<Invocation> {
        @Override public void run(Invocation root, Values v) {
            String text = v.text("TEXT");
            try (Target t = root.target()) {
                t.agent.setDumpOptions(text);
                String source = t.agent.getDumpOptionsSource();
                Out out = root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "source", source, "set", text));
                else out.line("dump options of VM " + t.pid + " set: " + text);
            }
        }
    }

    static final class Reset implements Action<Invocation> {
        @Override public void run(Invocation root, Values v) {
            try (Target t = root.target()) {
                t.agent.resetDumpOptions();
                String source = t.agent.getDumpOptionsSource();
                Out out = root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "source", source, "reset", true));
                else if (source.equals(HOTSPOT)) out.line("dump options of VM " + t.pid + " reset to their values when the agent started");
                else out.line("dump options of VM " + t.pid + " reset to the VM's defaults");
            }
        }
    }
}
