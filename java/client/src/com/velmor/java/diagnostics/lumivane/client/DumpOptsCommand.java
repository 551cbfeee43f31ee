package com.velmor.java.diagnostics.lumivane.client;

import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ParentCommand;

/**
 * {@code lumivane PID dumpopts [get | set TEXT | reset]}: the VM's dump
 * settings: the vendor extension's option texts, or on HotSpot its
 * manageable heap dump flags (set takes Flag=value[,Flag=value]).
 */
@Command(name = "dumpopts", description = "show (default), set or reset the VM's dump options",
         subcommands = {DumpOptsCommand.Get.class, DumpOptsCommand.Set.class, DumpOptsCommand.Reset.class})
final class DumpOptsCommand implements Runnable {
    static final String HOTSPOT = "HOTSPOT_DIAGNOSTIC_MXBEAN";

    @ParentCommand LumivaneCommand root;

    @Override public void run() { get(root); }

    static void get(LumivaneCommand root) {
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
            out.line("  " + options.replace("\n", System.lineSeparator() + "  "));
        }
    }

    @Command(name = "get", description = "show the VM's dump options")
    static final class Get implements Runnable {
        @ParentCommand DumpOptsCommand d;

        @Override public void run() { get(d.root); }
    }

    @Command(name = "set", description = "apply a dump option text (the extension's, passed unchanged; on HotSpot Flag=value[,Flag=value])")
    static final class Set implements Runnable {
        @ParentCommand DumpOptsCommand d;

        @Parameters(paramLabel = "TEXT") String text;

        @Override public void run() {
            try (Target t = d.root.target()) {
                t.agent.setDumpOptions(text);
                String source = t.agent.getDumpOptionsSource();
                Out out = d.root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "source", source, "set", text));
                else out.line("dump options of VM " + t.pid + " set: " + text);
            }
        }
    }

    @Command(name = "reset", description = "return the dump options to the VM's defaults (HotSpot: to their values when the agent started)")
    static final class Reset implements Runnable {
        @ParentCommand DumpOptsCommand d;

        @Override public void run() {
            try (Target t = d.root.target()) {
                t.agent.resetDumpOptions();
                String source = t.agent.getDumpOptionsSource();
                Out out = d.root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "source", source, "reset", true));
                else if (source.equals(HOTSPOT)) out.line("dump options of VM " + t.pid + " reset to their values when the agent started");
                else out.line("dump options of VM " + t.pid + " reset to the VM's defaults");
            }
        }
    }
}
