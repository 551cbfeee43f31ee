package com.velmor.java.diagnostics.lumivane.client;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.management.RuntimeMXBean;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane PID version}: versions of the client, the agent's two halves and the VM. */
@Command(name = "version", description = "versions of the client, the agent (Java half and native library) and the VM")
final class VersionCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Override public void run() {
        try (Target t = root.target()) {
            String library = t.agent.getNativeLibraryVersion();
            String java = t.agent.getAgentVersion();
            RuntimeMXBean rt;
            String vm;
            try {
                rt = t.runtime();
                vm = rt.getVmName() + " " + rt.getVmVersion() + " (" + rt.getVmVendor() + ")";
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
            String options = t.agent.getOptions();
            List<String> warnings = t.agent.getOptionWarnings();
            int launches = t.agent.getLaunchCount();
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "client", LumivaneCommand.VERSION, "agent", java, "nativeLibrary", library,
                                    "vm", vm, "agentOptions", options, "optionWarnings", warnings,
                                    "launchCount", launches, "agentAlreadyLoaded", t.agentWasLoaded));
                return;
            }
            Table tb = new Table("", "");
            tb.row("lumivane client", LumivaneCommand.VERSION);
            tb.row("agent (Java half)", java);
            tb.row("native library", "built " + library);
            tb.row("VM", vm);
            tb.row("agent options", "[" + options + "]" + (warnings.isEmpty() ? "" : " (" + String.join("; ", warnings) + ")"));
            tb.row("agent", t.agentWasLoaded ? "already loaded, " + launches + " launch" + (launches == 1 ? "" : "es")
                                             : "loaded by this command");
            List<String> lines = tb.lines("");
            out.line("Versions for VM " + t.pid + ":");
            out.lines(lines.subList(1, lines.size()).stream().map(l -> "  " + l).toList());
        }
    }
}
