package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;

/** {@code lumivane PID version}: versions of the client, the agent's two halves and the VM. */
public final class VersionCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("version", new VersionCommand(),
                              "versions of the client, the agent (Java half and native library) and the VM");
    }

    @Override public void run(Invocation root, Values v) {
        try (Target t = root.target()) {
            String library = t.agent.getNativeLibraryVersion();
            String java = t.agent.getAgentVersion();
            String vm = t.agent.getVmDescription();
            String options = t.agent.getOptions();
            List<String> warnings = t.agent.getOptionWarnings();
            int launches = t.agent.getLaunchCount();
            Out out = root.out();
            String loadedFrom = loadedLibrary(t.pid);
            if (out.json) {
                Map<String, Object> doc = Out.object("pid", t.pid, "client", Installation.VERSION, "agent", java,
                                                     "nativeLibrary", library, "vm", vm, "agentOptions", options,
                                                     "optionWarnings", warnings, "launchCount", launches,
                                                     "agentAlreadyLoaded", t.agentWasLoaded, "libraryPath", loadedFrom);
                doc.put("container", !t.view.inContainer() ? null
                        : Out.object("namespacePid", t.view.namespacePid, "root", t.view.root.toString(),
                                     "directory", t.files == null ? directoryOf(loadedFrom) : t.files.directory,
                                     "copiedByThisCommand", t.files != null && !t.files.reused));
                out.json(doc);
                return;
            }
            Table tb = new Table("", "");
            tb.row("lumivane client", Installation.VERSION);
            tb.row("agent (Java half)", java);
            tb.row("native library", "built " + library);
            tb.row("VM", vm);
            tb.row("agent options", "[" + options + "]" + (warnings.isEmpty() ? "" : " (" + String.join("; ", warnings) + ")"));
            tb.row("agent", t.agentWasLoaded ? "already loaded, " + launches + " launch" + (launches == 1 ? "" : "es")
                                             : "loaded by this command");
            if (t.view.inContainer()) {
                tb.row("pid in its container", t.view.namespacePid);
                tb.row("container's files", "under " + t.view.root);
                String dir = t.files == null ? directoryOf(loadedFrom) : t.files.directory;
                if (dir != null) {
                    tb.row("copies in the container", dir + (t.files == null ? "" : t.files.reused ? " (there already)"
                                                                                                 : " (made by this command)"));
                }
                tb.row("library loaded from", loadedFrom == null ? "not seen in the VM's mappings" : loadedFrom);
            }
            List<String> lines = tb.lines("");
            out.line("Versions for VM " + t.pid + (t.view.inContainer() ? " (pid " + t.view.namespacePid
                                                   + " in its container):" : ":"));
            out.lines(lines.subList(1, lines.size()).stream().map(l -> "  " + l).toList());
        }
    }

    /** How the kernel marks a mapped file that was removed since. */
    private static final String DELETED = " (deleted)";

    /** The library file as the VM maps it, a path of the VM's own file system (null if not seen). */
    static String loadedLibrary(long pid) {
        try (var lines = Files.lines(Path.of("/proc", Long.toString(pid), "maps"), StandardCharsets.ISO_8859_1)) {
            return lines.map(l -> l.replaceFirst("^(\\S+\\s+){5}", "")).filter(p -> p.endsWith("/" + Installation.LIB) || p.endsWith("/" + Installation.LIB + DELETED))
                        .findFirst().orElse(null);
        } catch (IOException | UncheckedIOException e) {
            return null;
        }
    }

    private static String directoryOf(String file) {
        if (file == null || file.endsWith(DELETED)) return null;
        return file.substring(0, Math.max(1, file.lastIndexOf('/')));
    }
}
