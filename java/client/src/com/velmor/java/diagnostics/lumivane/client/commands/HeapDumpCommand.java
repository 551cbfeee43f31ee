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
import com.velmor.java.diagnostics.lumivane.agent.wire.StagingFolder;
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
        ContainerView view = ContainerView.of(Target.parsePid(root.pid));
        boolean ownFiles = !view.inContainer();
        Path path = checked(v.text("FILE"), ownFiles);
        boolean live = !v.flag("--all");
        Deadline.allow(DUMP_SECONDS);
        try (Target t = root.target()) {
            Staging staging = new Staging(t.pid, path, ownFiles ? realFolder(path) : null, view.uid);
            HeapDumpResult r = staging.during(() -> Progress.standard().run("writing a heap dump of VM " + t.pid + " to " + path,
                                                  () -> t.agent.dumpHeap(path.toString(), live, staging.id)));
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

    /** The folder as the agent names it, links resolved (null when it cannot be read: the agent will say why). */
    private static Path realFolder(Path path) {
        try {
            return path.getParent().toRealPath();
        } catch (IOException e) {
            return null;
        }
    }

    /**
     * One dump's staging folder, named by an id of this client: removed here
     * when the VM dies during the dump (it cannot remove it itself) and when
     * this client is interrupted (Ctrl-C), so that neither leaves a partial
     * dump behind; the agent too drops a dump whose client went away. Only
     * for a VM in our own file system: a container's files are out of reach
     * once its VM is gone. A class, not a lambda: the shutdown hook's.
     */
    static final class Staging implements Runnable {
        final String id = java.util.UUID.randomUUID().toString();
        private final long pid;
        private final Path path;
        private final Path folder;
        private final int owner;
        /** What the path held before (its file key), to tell a dump put in place from one that was not. */
        private final Object before;
        private volatile boolean over;

        Staging(long pid, Path path, Path folder, int owner) {
            this.pid = pid;
            this.path = path;
            this.folder = folder;
            this.owner = owner;
            this.before = fileKey(path);
        }

        HeapDumpResult during(java.util.function.Supplier<HeapDumpResult> dump) {
            Thread hook = new Thread(this, "lumivane heap dump interrupted");
            Runtime.getRuntime().addShutdownHook(hook);
            try {
                return dump.get();
            } catch (CliException e) {
                if (e.exitCode != Exit.TARGET || !vmEnded(pid)) throw e;
                over = true;
                throw new CliException(Exit.TARGET, "the VM " + pid + " exited while lumivane was talking to it, "
                                       + (placed() ? "just after it put the heap dump in place at " + shown()
                                                   : "during the heap dump: nothing was written to " + shown() + leftOver()), e);
            } finally {
                over = true;
                try {
                    Runtime.getRuntime().removeShutdownHook(hook);
                } catch (IllegalStateException exiting) {
                    // the hook runs now
                }
            }
        }

        /** Ctrl-C (or SIGTERM) during the dump. */
        @Override public void run() {
            if (over) return;
            boolean placed = placed();
            String left = placed ? "" : leftOver();
            System.err.println("lumivane: interrupted; " + (placed ? "the heap dump of VM " + pid + " was in place at " + shown() + " already"
                               : "the heap dump of VM " + pid + " was abandoned: nothing was written to " + shown() + left));
            System.err.flush();
        }

        /** Removes the staging folder where it can; says what is left. */
        private String leftOver() {
            if (folder == null) {
                return " (a partial file may be left in " + StagingFolder.PREFIX + id + " beside it, in the VM's file system)";
            }
            if (StagingFolder.remove(folder, id, owner)) return "";
            return " (cannot remove the partial dump's folder " + ThreadStackLines.escaped(folder.resolve(StagingFolder.name(id)).toString()) + ")";
        }

        private boolean placed() {
            Object now = fileKey(path);
            return now != null && !now.equals(before);
        }

        private String shown() { return ThreadStackLines.escaped(path.toString()); }

        private static Object fileKey(Path p) {
            try {
                return Files.readAttributes(p, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
            } catch (IOException e) {
                return null;
            }
        }
    }

    /**
     * Whether the VM has ended (gone, or a zombie): a killed VM's sockets
     * close before its process is gone, so it is given a moment.
     */
    static boolean vmEnded(long pid) {
        Path stat = Path.of("/proc", Long.toString(pid), "stat");
        for (int k = 0; k < 40; k++) {
            try {
                String s = Files.readString(stat);
                char state = s.charAt(s.lastIndexOf(')') + 2);
                if (state == 'Z' || state == 'X') return true;
            } catch (IOException | RuntimeException e) {
                return true;
            }
            try {
                Thread.sleep(50);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
        }
        return false;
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
