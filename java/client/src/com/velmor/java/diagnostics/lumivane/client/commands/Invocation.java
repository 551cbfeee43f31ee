package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import java.io.PrintStream;
import java.util.List;

/**
 * One run of the command line: what the line gave every command (PID,
 * --json, --agent-options, --tmp) and where the output goes.
 */
public final class Invocation {
    /** The PID as given (checked by the parser; null for a command without one). */
    public final String pid;
    final boolean json;
    final String agentOptions;
    /** The --tmp folder, checked: an absolute path inside the container (null: none given). */
    final String tmp;

    final PrintStream stdout;
    final Installation installation = Installation.fromEnvironment();

    /** The command line as given, to say what to run instead. */
    final List<String> arguments;

    public Invocation(PrintStream stdout, List<String> arguments, String pid, boolean json, String agentOptions, String tmp) {
        this.stdout = stdout;
        this.arguments = arguments;
        this.pid = pid;
        this.json = json;
        this.agentOptions = agentOptions;
        this.tmp = tmp;
    }

    Out out() { return new Out(stdout, json); }

    /** Opens the target VM named by PID, with the agent in it. */
    Target target() { return Target.open(pid, installation, agentOptions, tmp, arguments); }

    String tmp() { return tmp; }
}
