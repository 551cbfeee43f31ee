package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Progress;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import com.velmor.java.diagnostics.lumivane.agent.api.HeapDumpResult;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Parameter;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Locale;

/**
 * {@code lumivane PID heapdump FILE [--all]}: an HPROF heap dump written by
 * the VM (HotSpotDiagnosticMXBean.dumpHeap). The VM writes the file itself,
 * so the client makes the path absolute and refuses a symbolic link or
 * anything but a regular file there before it asks; the agent checks again
 * and has the VM write beside it under a name of its own, renamed at the end.
 */
public final class HeapDumpCommand implements Action<Invocation> {
    static final String SOURCE = "the VM's HotSpotDiagnosticMXBean (dumpHeap)";
    /** A dump of a large heap takes its time; the limit guards against a VM that hangs, not a slow one. */
    static final int DUMP_SECONDS = 1800;

    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("heapdump", new HeapDumpCommand(), "write an HPROF heap dump (the VM writes FILE)")
            .parameter(Parameter.required("FILE", "the file to write; an existing regular file is replaced"))
            .option(Option.flag("--all", "every object, unreachable ones included; no collection first"));
    }

    @Override public void run(Invocation root, Values v) {
        Path path = checked(v.text("FILE"), !ContainerView.of(Target.parsePid(root.pid)).inContainer());
        boolean live = !v.flag("--all");
        Deadline.allow(DUMP_SECONDS);
        try (Target t = root.target()) {
            HeapDumpResult r = Progress.standard().run("writing a heap dump of VM " + t.pid + " to " + path,
                                                       () -> t.agent.dumpHeap(path.toString(), live));
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "source", r.source(), "file", r.file(), "bytes", r.bytes(),
                                    "live", r.live(), "nanos", r.nanos()));
                return;
            }
            out.line(String.format(Locale.ROOT, "heap dump of VM %d: %s, %s in %.1f s, %s", t.pid,
                                   ThreadStackLines.escaped(r.file()), Units.bytes(r.bytes()), r.nanos() / 1e9,
                                   r.live() ? "live objects (after a full collection)" : "all objects"));
            out.line("source: " + SOURCE);
        }
    }

    /**
     * The absolute path; for a VM in our own file system refused (exit 2)
     * when it is a symbolic link or names anything but a regular file. For a
     * VM in a container only the agent's check, where the VM writes, means
     * anything.
     */
    static Path checked(String file, boolean ownFiles) {
        Path path = Path.of(file).toAbsolutePath().normalize();
        if (!ownFiles) return path;
        try {
            BasicFileAttributes a = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (a.isSymbolicLink()) {
                throw new CliException(Exit.USAGE, "refusing " + path + ": it is a symbolic link, and the target VM opens"
                                       + " the file itself; name the file it points to");
            }
            if (!a.isRegularFile()) {
                throw new CliException(Exit.USAGE, "will not write to " + path + ": it is "
                                       + (a.isDirectory() ? "a directory" : "not a regular file"));
            }
        } catch (NoSuchFileException e) {
            // A new file: the folder must be there.
        } catch (IOException e) {
            throw new CliException(Exit.USAGE, "cannot check " + path + ": " + e.getMessage());
        }
        if (path.getParent() == null || !Files.isDirectory(path.getParent())) {
            throw new CliException(Exit.USAGE, "no such directory: " + path.getParent());
        }
        return path;
    }
}
