package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.cli.Parameter;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * {@code lumivane PID gclog start FILE | stop}: capture of the VM's verbose GC
 * output, by the vendor extension or by the VM's Unified Logging. The VM
 * opens the file itself: the client makes the path absolute and refuses a
 * symbolic link before asking it, and the agent hands the VM only a file it
 * made itself (see the README's rules for output files).
 */
public final class GcLogCommand {
    private GcLogCommand() {}

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.<Invocation>of("gclog", null, "capture the VM's verbose GC output into a file")
            .subcommand(CommandDefinition.of("start", new Start(),
                                             "start writing the VM's verbose GC output to FILE (the VM writes it)")
                        .parameter(Parameter.required("FILE", "the file the VM writes to")))
            .subcommand(CommandDefinition.of("stop", new Stop(), "end the verbose GC capture"))
            .subcommandRequired("say gclog start FILE or gclog stop");
    }

    static String sourceLine(String source) {
        return source.equals("UNIFIED_LOGGING") ? "source: the VM's Unified Logging (VM.log), gc*=info with uptime, level and tags"
                                                : null;
    }

    /**
     * The path the target VM is to open: absolute, and for a VM in our own
     * file system not a symbolic link (refused before the attach). The agent
     * checks it again where the VM opens it, which for a VM in a container
     * is the only place it means anything.
     */
    static Path fileForTheVm(String file, boolean ownFiles) {
        Path path = Path.of(file).toAbsolutePath().normalize();
        if (ownFiles && Files.isSymbolicLink(path)) {
            throw new CliException(Exit.USAGE, "refusing " + path + ": it is a symbolic link, and the target VM opens"
                                   + " the file itself; name the file it points to");
        }
        return path;
    }

    static final class Start implements Action<Invocation> {
        @Override public void run(Invocation root, Values v) {
            String path = fileForTheVm(v.text("FILE"), !ContainerView.of(Target.parsePid(root.pid)).inContainer()).toString();
            try (Target t = root.target()) {
                t.agent.startVerboseGC(path);
                String source = t.agent.getVerboseGCSource();
                Out out = root.out();
                if (out.json) {
                    out.json(Out.object("pid", t.pid, "source", source, "capturing", true, "file", path));
                    return;
                }
                out.line("verbose GC output of VM " + t.pid + " now goes to " + path);
                if (sourceLine(source) != null) out.line(sourceLine(source));
            }
        }
    }

    static final class Stop implements Action<Invocation> {
        @Override public void run(Invocation root, Values v) {
            try (Target t = root.target()) {
                String file = t.agent.stopVerboseGC();
                String source = t.agent.getVerboseGCSource();
                Out out = root.out();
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
