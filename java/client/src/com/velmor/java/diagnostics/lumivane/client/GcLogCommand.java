package com.velmor.java.diagnostics.lumivane.client;

import java.nio.file.Path;
import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane PID gclog start FILE | stop}: capture of the VM's verbose GC output. */
@Command(name = "gclog", description = "capture the VM's verbose GC output into a file",
         subcommands = {GcLogCommand.Start.class, GcLogCommand.Stop.class})
final class GcLogCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @picocli.CommandLine.Spec picocli.CommandLine.Model.CommandSpec command;

    @Override public void run() {
        throw new picocli.CommandLine.ParameterException(command.commandLine(), "say gclog start FILE or gclog stop");
    }

    @Command(name = "start", description = "start writing the VM's verbose GC output to FILE (the VM writes it)")
    static final class Start implements Runnable {
        @ParentCommand GcLogCommand gc;

        @Parameters(paramLabel = "FILE") String file;

        @Override public void run() {
            String path = Path.of(file).toAbsolutePath().normalize().toString();
            try (Target t = gc.root.target()) {
                t.agent.startVerboseGC(path);
                Out out = gc.root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "capturing", true, "file", path));
                else out.line("verbose GC output of VM " + t.pid + " now goes to " + path);
            }
        }
    }

    @Command(name = "stop", description = "end the verbose GC capture")
    static final class Stop implements Runnable {
        @ParentCommand GcLogCommand gc;

        @Override public void run() {
            try (Target t = gc.root.target()) {
                String file = t.agent.stopVerboseGC();
                Out out = gc.root.out();
                if (out.json) out.json(Out.object("pid", t.pid, "capturing", false, "file", file.isEmpty() ? null : file));
                else out.line("verbose GC capture of VM " + t.pid + " ended" + (file.isEmpty() ? " (none was open)" : "; written to " + file));
            }
        }
    }
}
