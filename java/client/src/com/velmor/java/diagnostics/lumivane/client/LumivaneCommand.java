package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.cli.Help;
import com.velmor.java.diagnostics.lumivane.client.cli.Option;
import com.velmor.java.diagnostics.lumivane.client.cli.Parameter;
import com.velmor.java.diagnostics.lumivane.client.cli.ParsedLine;
import com.velmor.java.diagnostics.lumivane.client.cli.Parser;
import com.velmor.java.diagnostics.lumivane.client.cli.ValueChecks;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.commands.CleanCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.CountersCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.DumpOptsCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.GcLogCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.HeapDumpCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.HistogramCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.ProfileCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.TopCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.Invocation;
import com.velmor.java.diagnostics.lumivane.client.commands.ListCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.LocksCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.ProcessCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.ServeCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.ThreadsCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.TraceCommand;
import com.velmor.java.diagnostics.lumivane.client.commands.VersionCommand;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.lang.reflect.UndeclaredThrowableException;
import java.util.List;

/**
 * The lumivane command line: {@code lumivane list} and {@code lumivane PID COMMAND ...}.
 * Each run hands its commands an {@link Invocation}: what the line gave them
 * and where the output goes.
 */
public final class LumivaneCommand {
    private LumivaneCommand() {}

    /** The program's commands, built once: plain data, nothing read by reflection. */
    static final CommandDefinition<Invocation> COMMAND_LINE = commandLine();

    static CommandDefinition<Invocation> commandLine() {
        CommandDefinition<Invocation> root = CommandDefinition.<Invocation>of("lumivane", null,
                "Attaches to a running Java VM, loads the Lumivane agent into it once, and reports on it.",
                "Commands other than list take the process id of the VM first: lumivane PID COMMAND.")
            .parameter(Parameter.optional("PID", "process id of the target VM").checked(ValueChecks.PID))
            .option(Option.flag("--json", "print one JSON document instead of tables").inherited())
            .option(Option.text("--agent-options", "OPTIONS", "agent options (comma-separated key[=value] items): given to"
                                + " the agent when this command loads it, applied to an agent already loaded, or refused"
                                + " with the reason").inherited())
            .option(Option.text("--tmp", "DIR", "for a VM in a container: the folder inside the container that takes the"
                                + " copies of the agent's files (default /tmp)").inherited().checked(ValueChecks.CONTAINER_FOLDER))
            .exitCode("0", "done")
            .exitCode("1", "the target VM could not carry out the command")
            .exitCode("2", "bad command line")
            .exitCode("3", "no such process, not a Java VM, attach refused, or the agent did not start there")
            .exitCode("4", "the agent library or a jar was not found")
            .exitCode("5", "the target VM does not offer the feature")
            .footer("Environment:",
                    "  LUMIVANE_HOME        directory of liblumivane.so and the jars",
                    "  LUMIVANE_LIB         the agent library (liblumivane.so)",
                    "  LUMIVANE_AGENT_JAR   the agent's jar (lumivane-agent.jar)",
                    "  LUMIVANE_LOADER_JAR  the loader jar (lumivane-loader.jar)",
                    "  LUMIVANE_TIMEOUT     seconds to wait for the target VM (default 300, 0: no",
                    "                       limit), beyond any --seconds sampling time",
                    "Without them the files are looked for next to the client's jar.");
        root.subcommand(ListCommand.definition())
            .subcommand(ThreadsCommand.definition())
            .subcommand(TopCommand.definition())
            .subcommand(ProfileCommand.definition())
            .subcommand(HistogramCommand.definition())
            .subcommand(HeapDumpCommand.definition())
            .subcommand(LocksCommand.definition())
            .subcommand(ProcessCommand.definition())
            .subcommand(CountersCommand.definition())
            .subcommand(GcLogCommand.definition())
            .subcommand(DumpOptsCommand.definition())
            .subcommand(TraceCommand.definition())
            .subcommand(ServeCommand.definition())
            .subcommand(VersionCommand.definition())
            .subcommand(CleanCommand.definition())
            .subcommand(CommandDefinition.help("help", "the help of a command (lumivane help COMMAND), or this help"));
        return root;
    }

    /** Runs the command line and answers the exit code. */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        ParsedLine<Invocation> line = Parser.parse(COMMAND_LINE, args);
        if (line.helpWanted()) {
            for (String l : Help.page(line.command())) out.println(l);
            out.flush();
            return Exit.OK;
        }
        if (line.error() != null) {
            err.println("lumivane: " + Terminal.text(line.error()));
            err.println("lumivane: usage: " + Help.usageLine(line.command(), "lumivane"));
            err.flush();
            return Exit.USAGE;
        }
        Values v = line.values();
        Invocation root = new Invocation(out, List.of(args), v.text("PID"), v.flag("--json"),
                                         v.text("--agent-options") == null ? "" : v.text("--agent-options"), v.text("--tmp"));
        try {
            line.command().action().run(root, v);
            out.flush();
            return Exit.OK;
        } catch (RuntimeException e) {
            out.flush();
            Throwable t = unwrap(e);
            int code;
            String message;
            if (t instanceof CliException) {
                code = ((CliException) t).exitCode;
                message = t.getMessage();
            } else if (t instanceof UnsupportedOperationException) {
                code = Exit.NOT_OFFERED;
                message = t.getMessage();
            } else if (t instanceof IllegalStateException || t instanceof IllegalArgumentException) {
                code = Exit.FAILED;
                message = t.getMessage();
            } else if (t instanceof IOException) {
                code = Exit.TARGET;
                message = "lost the connection to the target VM" + (root.pid == null ? "" : " " + root.pid)
                          + " (did it exit?)";
            } else {
                code = Exit.FAILED;
                message = "an unexpected failure in the client; please report it with the command line that caused it";
            }
            // Messages quote the target (its names, its VM's words): shown through the terminal filter.
            err.println("lumivane: " + (message == null || message.isEmpty() ? "the command failed" : Terminal.text(message)));
            err.flush();
            return code;
        }
    }

    /** The failure behind the wrappers of JMX proxies and of commands that cannot throw IOException. */
    static Throwable unwrap(Throwable e) {
        Throwable t = e;
        while ((t instanceof UndeclaredThrowableException || t instanceof UncheckedIOException) && t.getCause() != null) {
            t = t.getCause();
        }
        return t;
    }

    public static void main(String[] args) {
        try {
            Deadline.arm(Deadline.seconds(System.getProperty("lumivane.timeout"), System.getenv()), System.err);
        } catch (CliException e) {
            System.err.println("lumivane: " + e.getMessage());
            System.exit(e.exitCode);
        }
        System.exit(run(args, System.out, System.err));
    }
}
