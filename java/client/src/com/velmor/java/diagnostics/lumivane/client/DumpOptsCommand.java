package com.velmor.java.diagnostics.lumivane.client;

import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane PID dumpopts [get | set TEXT | reset]}: the VM's dump settings. */
@Command(name = "dumpopts", description = "show (default), set or reset the VM's dump options",
         subcommands = {DumpOptsCommand.Get.class, DumpOptsCommand.Set.class, DumpOptsCommand.Reset.class})
final class DumpOptsCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Override public void run() { get(root); }

    static void get(LumivaneCommand root) {
        try (Target t = root.target()) {
            String options = t.agent.getDumpOptions();
            Out out = root.out();
            if (out.json) out.json(Out.object("pid", t.pid, "dumpOptions", options));
            else out.line("Dump options of VM " + t.pid + ":" + System.lineSeparator() + "  " + options.replace("\n", System.lineSeparator() + "  "));
        }
    }

    @Command(name = "get", description = "show the VM's dump options")
    static final class Get implements Runnable {
        @ParentCommand DumpOptsCommand d;

        @Override public void run() { get(d.root); }
    }

    @Command(name = "set", description = "apply a dump option text (passed to the VM unchanged)")
    static final class Set implements Runnable {
        @ParentCommand DumpOptsCommand d;

        @Parameters(paramLabel = "TEXT") String text;

        @Override public void run() {
            try (Target t = d.root.target()) {
                t.agent.setDumpOptions(text);
                Out out = d.root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "set", text));
                else out.line("dump options of VM " + t.pid + " set: " + text);
            }
        }
    }

    @Command(name = "reset", description = "return the dump options to the VM's defaults")
    static final class Reset implements Runnable {
        @ParentCommand DumpOptsCommand d;

        @Override public void run() {
            try (Target t = d.root.target()) {
                t.agent.resetDumpOptions();
                Out out = d.root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "reset", true));
                else out.line("dump options of VM " + t.pid + " reset to the VM's defaults");
            }
        }
    }
}
