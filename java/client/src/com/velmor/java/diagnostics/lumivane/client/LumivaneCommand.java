package com.velmor.java.diagnostics.lumivane.client;

import java.io.IOException;
import java.io.PrintStream;
import java.io.UncheckedIOException;
import java.lang.reflect.UndeclaredThrowableException;
import java.util.List;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ScopeType;

/** The lumivane command line: {@code lumivane list} and {@code lumivane PID COMMAND ...}. */
@Command(name = "lumivane", sortOptions = false, usageHelpAutoWidth = true,
         description = {"Attaches to a running Java VM, loads the Lumivane agent into it once, and reports on it.",
                        "Commands other than list take the process id of the VM first: lumivane PID COMMAND."},
         exitCodeListHeading = "%nExit codes:%n",
         exitCodeList = {"0:done", "1:the target VM could not carry out the command",
                         "2:bad command line", "3:no such process, not a Java VM, attach refused, or the agent did not start there",
                         "4:the agent library or a jar was not found", "5:the target VM does not offer the feature"},
         footerHeading = "%nEnvironment:%n",
         footer = {"  LUMIVANE_HOME        directory of liblumivane.so and the jars",
                   "  LUMIVANE_LIB         the agent library (liblumivane.so)",
                   "  LUMIVANE_AGENT_JAR   the agent's jar (lumivane-agent.jar)",
                   "  LUMIVANE_LOADER_JAR  the loader jar (lumivane-loader.jar)",
                   "  LUMIVANE_TIMEOUT     seconds to wait for the target VM (default 300, 0: no",
                   "                       limit), beyond any --seconds sampling time",
                   "Without them the files are looked for next to the client's jar."})
public final class LumivaneCommand implements Runnable {
    /** Version of the client. */
    static final String VERSION = "1.0";

    /** The commands, in the order the help lists them. */
    static final List<Class<?>> COMMANDS = List.of(ListCommand.class, ThreadsCommand.class, HistogramCommand.class,
        LocksCommand.class, ProcessCommand.class, CountersCommand.class, GcLogCommand.class, DumpOptsCommand.class,
        TraceCommand.class, ServeCommand.class, VersionCommand.class, CleanCommand.class, CommandLine.HelpCommand.class);

    @Parameters(index = "0", arity = "0..1", paramLabel = "PID", description = "process id of the target VM")
    String pid;

    @Option(names = "--json", scope = ScopeType.INHERIT, description = "print one JSON document instead of tables")
    boolean json;

    @Option(names = "--agent-options", scope = ScopeType.INHERIT, paramLabel = "OPTIONS",
            description = "agent options (comma-separated key[=value] items): given to the agent when this command loads"
                          + " it, applied to an agent already loaded, or refused with the reason")
    String agentOptions = "";

    @Option(names = "--tmp", scope = ScopeType.INHERIT, paramLabel = "DIR",
            description = "for a VM in a container: the folder inside the container that takes the copies of the"
                          + " agent's files (default /tmp)")
    String tmp;

    @Option(names = {"-h", "--help"}, usageHelp = true, description = "show this help")
    boolean help;

    PrintStream stdout = System.out;
    Installation installation = Installation.fromEnvironment();

    @CommandLine.Spec
    CommandLine.Model.CommandSpec command;

    @Override public void run() {
        throw new CommandLine.ParameterException(command.commandLine(),
                                                 pid == null ? "no command given" : "no command given after " + pid);
    }

    Out out() { return new Out(stdout, json); }

    /** Opens the target VM named by PID, with the agent in it. */
    Target target() { return Target.open(pid, installation, agentOptions, tmp(), arguments); }

    /** The --tmp folder, checked: an absolute path inside the container (null: none given). */
    String tmp() {
        if (tmp == null) return null;
        if (!tmp.startsWith("/") || tmp.indexOf('\0') >= 0) {
            throw new CliException(Exit.USAGE, "--tmp wants an absolute path inside the container: " + tmp);
        }
        return tmp;
    }

    /** The command line as given, to say what to run instead. */
    List<String> arguments = List.of();

    /** Runs the command line and answers the exit code. */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        LumivaneCommand root = new LumivaneCommand();
        root.stdout = out;
        root.arguments = List.of(args);
        CommandLine cl = new CommandLine(root);
        for (Class<?> c : commandsFor(args)) cl.addSubcommand(c);
        cl.setOut(new java.io.PrintWriter(out, true));
        cl.setErr(new java.io.PrintWriter(err, true));
        cl.setParameterExceptionHandler((e, a) -> {
            err.println("lumivane: " + e.getMessage());
            err.println("lumivane: usage: " + usageLine(e.getCommandLine()));
            err.flush();
            return Exit.USAGE;
        });
        cl.setExecutionExceptionHandler((e, line, parsed) -> {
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
            err.println("lumivane: " + (message == null || message.isEmpty() ? "the command failed" : message));
            err.flush();
            return code;
        });
        return cl.execute(args);
    }

    /** The one-line synopsis of a command, with the PID where the command takes one. */
    static String usageLine(CommandLine line) {
        String synopsis = line.getHelp().synopsis(0).replaceAll("\\s+", " ").trim();
        String name = line.getCommandSpec().qualifiedName();
        boolean takesPid = line.getParent() != null && !name.equals("lumivane list") && !name.equals("lumivane help");
        if (takesPid && synopsis.startsWith("lumivane ")) synopsis = "lumivane PID " + synopsis.substring("lumivane ".length());
        return synopsis + " (lumivane help" + (line.getParent() == null ? "" : " " + line.getCommandName()) + " says more)";
    }

    /**
     * The commands a command line needs: only the one it names (picocli then
     * builds the model of that one alone, which is most of a short run's
     * start-up), or all of them for help and for a line naming none.
     */
    static List<Class<?>> commandsFor(String[] args) {
        int positional = 0;
        for (int i = 0; i < args.length && positional < 2; i++) {
            String a = args[i];
            if (a.equals("--agent-options") || a.equals("--tmp")) {
                i++;
                continue;
            }
            if (a.startsWith("-")) continue;
            positional++;
            for (Class<?> c : COMMANDS) {
                if (c != CommandLine.HelpCommand.class && c.getAnnotation(Command.class).name().equals(a)) return List.of(c);
            }
        }
        return COMMANDS;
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
