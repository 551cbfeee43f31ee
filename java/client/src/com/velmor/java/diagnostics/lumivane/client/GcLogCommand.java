package com.velmor.java.diagnostics.lumivane.client;

import java.nio.file.Files;
import java.nio.file.Path;
import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ParentCommand;

/**
 * {@code lumivane PID gclog start FILE | stop}: capture of the VM's verbose GC
 * output, by the vendor extension or by the VM's Unified Logging. The VM
 * opens the file itself, so the client makes the path absolute and refuses a
 * symbolic link before asking it.
 */
@Command(name = "gclog", description = "capture the VM's verbose GC output into a file",
         subcommands = {GcLogCommand.Start.class, GcLogCommand.Stop.class})
final class GcLogCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @picocli.CommandLine.Spec picocli.CommandLine.Model.CommandSpec command;

    @Override public void run() {
        throw new picocli.CommandLine.ParameterException(command.commandLine(), "say gclog start FILE or gclog stop");
    }

    static String sourceLine(String source) {
        return source.equals("UNIFIED_LOGGING") ? "source: the VM's Unified Logging (VM.log), gc*=info with uptime, level and tags"
                                                : null;
    }

    /** The path the target VM is to open: absolute, and not a symbolic link. */
    static Path fileForTheVm(String file) {
        Path path = Path.of(file).toAbsolutePath().normalize();
        if (Files.isSymbolicLink(path)) {
            throw new CliException(Exit.USAGE, "refusing " + path + ": it is a symbolic link, and the target VM opens"
                                   + " the file itself; name the file it points to");
        }
        return path;
    }

    @Command(name = "start", description = "start writing the VM's verbose GC output to FILE (the VM writes it)")
    static final class Start implements Runnable {
        @ParentCommand GcLogCommand gc;

        @Parameters(paramLabel = "FILE") String file;

        @Override public void run() {
            String path = fileForTheVm(file).toString();
            try (Target t = gc.root.target()) {
                t.agent.startVerboseGC(path);
                String source = t.agent.getVerboseGCSource();
                Out out = gc.root.out();
                if (out.json) {
                    out.json(Out.object("pid", t.pid, "source", source, "capturing", true, "file", path));
                    return;
                }
                out.line("verbose GC output of VM " + t.pid + " now goes to " + path);
                if (sourceLine(source) != null) out.line(sourceLine(source));
            }
        }
    }

    @Command(name = "stop", description = "end the verbose GC capture")
    static final class Stop implements Runnable {
        @ParentCommand GcLogCommand gc;

        @Override public void run() {
            try (Target t = gc.root.target()) {
                String file = t.agent.stopVerboseGC();
                String source = t.agent.getVerboseGCSource();
                Out out = gc.root.out();
                if (out.json) {
                    out.json(Out.object("pid", t.pid, "source", source, "capturing", false,
                                        "file", file.isEmpty() ? null : file));
                    return;
                }
                out.line("verbose GC capture of VM " + t.pid + " ended" + (file.isEmpty() ? " (none was open)" : "; written to " + file));
                if (sourceLine(source) != null) out.line(sourceLine(source));
            }
        }
    }
}
