package com.velmor.java.diagnostics.lumivane.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The help as a user reads it: lumivane --help, lumivane help [COMMAND], lumivane PID COMMAND --help. */
class HelpTest {
    /** stdout of a line that must succeed with nothing on stderr. */
    static String helpOf(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int code = LumivaneCommand.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
                                       new PrintStream(err, true, StandardCharsets.UTF_8));
        assertEquals(0, code, String.join(" ", args));
        assertEquals("", err.toString(StandardCharsets.UTF_8), String.join(" ", args));
        return out.toString(StandardCharsets.UTF_8);
    }

    static List<String> words(String path) { return path.isEmpty() ? List.of() : List.of(path.split(" ")); }

    /**
     * Every command: help CMD shows what CMD --help shows, its usage line
     * first, a row for each of its options, no line of 80 columns or more.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "list;--json --help",
        "threads;--json --agent-options=OPTIONS --tmp=DIR --help",
        "histogram;--top=N --live --all --source=agent|vm --unsafe-on-this-vm --json --agent-options=OPTIONS --tmp=DIR --help",
        "locks;--seconds=N --threshold=DURATION --json --agent-options=OPTIONS --tmp=DIR --help",
        "process;--json --agent-options=OPTIONS --tmp=DIR --help",
        "counters;--json --agent-options=OPTIONS --tmp=DIR --help",
        "gclog;--json --agent-options=OPTIONS --tmp=DIR --help",
        "gclog start;FILE --json --agent-options=OPTIONS --tmp=DIR --help",
        "gclog stop;--json --agent-options=OPTIONS --tmp=DIR --help",
        "dumpopts;--json --agent-options=OPTIONS --tmp=DIR --help",
        "dumpopts get;--json --agent-options=OPTIONS --tmp=DIR --help",
        "dumpopts set;TEXT --json --agent-options=OPTIONS --tmp=DIR --help",
        "dumpopts reset;--json --agent-options=OPTIONS --tmp=DIR --help",
        "trace;--seconds=N --out=FILE --settings=NAME --json --agent-options=OPTIONS --tmp=DIR --help",
        "serve;--port=N --interval=SECONDS --history=MINUTES --bind=ADDR --metrics-open --json --agent-options=OPTIONS"
            + " --tmp=DIR --help",
        "version;--json --agent-options=OPTIONS --tmp=DIR --help",
        "clean;--json --agent-options=OPTIONS --tmp=DIR --help",
        "help;[COMMAND...] --json --agent-options=OPTIONS --tmp=DIR --help"})
    void everyCommandsHelp(String path, String rows) {
        List<String> helpLine = new ArrayList<>(List.of("help"));
        helpLine.addAll(words(path));
        String help = helpOf(helpLine.toArray(new String[0]));
        List<String> flagLine = new ArrayList<>(List.of("12"));
        flagLine.addAll(words(path));
        flagLine.add("--help");
        assertEquals(help, helpOf(flagLine.toArray(new String[0])), "help " + path + " and " + path + " --help");
        boolean standalone = path.equals("list") || path.equals("help");
        assertTrue(help.startsWith("Usage: lumivane " + (standalone ? "" : "PID ") + path + " "), help);
        List<String> lines = help.lines().toList();
        for (String row : rows.split(" ")) {
            String start = row.equals("--help") ? "  -h, --help " : "      " + row + " ";
            assertTrue(lines.stream().anyMatch(l -> l.startsWith(start) || l.equals(start.stripTrailing())),
                       path + ": no row for " + row + " in\n" + help);
        }
        for (String l : lines) assertTrue(l.length() < 80, path + ": too long: " + l);
    }

    /** list attaches to nothing: its help offers no agent options and no container folder. */
    @Test
    void listsHelpLeavesOutWhatItRefuses() {
        String help = helpOf("help", "list");
        assertTrue(help.startsWith("Usage: lumivane list [--json]\n"), help);
        assertTrue(!help.contains("--tmp") && !help.contains("--agent-options"), help);
    }

    @Test
    void theProgramsHelpFromEachWayOfAskingIt() {
        String help = helpOf("--help");
        assertEquals(help, helpOf("help"));
        assertEquals(help, helpOf("-h"));
        assertEquals(help, helpOf("--json", "help"));
        List<String> lines = help.lines().toList();
        assertEquals(List.of("Usage: lumivane [-h] [--json] [--agent-options=OPTIONS] [--tmp=DIR] [PID]",
                             "                [COMMAND]",
                             "Attaches to a running Java VM, loads the Lumivane agent into it once, and",
                             "reports on it.",
                             "Commands other than list take the process id of the VM first: lumivane PID",
                             "COMMAND.",
                             "      [PID]       process id of the target VM",
                             "      --json      print one JSON document instead of tables",
                             "      --agent-options=OPTIONS",
                             "                  agent options (comma-separated key[=value] items): given to",
                             "                    the agent when this command loads it, applied to an agent",
                             "                    already loaded, or refused with the reason",
                             "      --tmp=DIR   for a VM in a container: the folder inside the container that",
                             "                    takes the copies of the agent's files (default /tmp)",
                             "  -h, --help      show this help",
                             "Commands:",
                             "  list       list the local Java VMs (attach API), and those in containers with",
                             "               their pid inside"), lines.subList(0, 18));
        for (String c : new String[] {"threads", "histogram", "locks", "process", "counters", "gclog", "dumpopts", "trace",
                                      "serve", "version", "clean", "help"}) {
            assertTrue(lines.stream().anyMatch(l -> l.startsWith("  " + c + " ")), c + " missing from the commands");
        }
        int exits = lines.indexOf("Exit codes:");
        assertEquals(List.of("", "Exit codes:", "  0   done", "  1   the target VM could not carry out the command",
                             "  2   bad command line",
                             "  3   no such process, not a Java VM, attach refused, or the agent did not",
                             "        start there"), lines.subList(exits - 1, exits + 6));
        int env = lines.indexOf("Environment:");
        assertEquals("", lines.get(env - 1));
        assertEquals("Without them the files are looked for next to the client's jar.", lines.get(lines.size() - 1));
    }

    /** A sub-command's help: its synopsis wrapped under itself, options by name, a long label on a line of its own. */
    @Test
    void aCommandsHelpLaidOut() {
        assertEquals(List.of(
            "Usage: lumivane PID histogram [--json] [--unsafe-on-this-vm]",
            "                              [--agent-options=OPTIONS] [--diff=S]",
            "                              [--source=agent|vm] [--tmp=DIR] [--top=N]",
            "                              [--live | --all]",
            "class histogram of the heap, sorted by bytes",
            "      --agent-options=OPTIONS",
            "                            agent options (comma-separated key[=value] items):",
            "                              given to the agent when this command loads it,",
            "                              applied to an agent already loaded, or refused",
            "                              with the reason",
            "      --all                 every object on the heap, unreachable ones",
            "                              included; no collection",
            "      --diff=S              two histograms S seconds apart, sorted by growth in",
            "                              bytes",
            "  -h, --help                show this help",
            "      --json                print one JSON document instead of tables",
            "      --live                live objects: a full collection first (the default)",
            "      --source=agent|vm     agent: the agent's JVMTI heap walk; vm: the VM's",
            "                              own parallel heap inspection (HotSpot); default:",
            "                              the one that pauses the application less (the",
            "                              VM's where it has one)",
            "      --tmp=DIR             for a VM in a container: the folder inside the",
            "                              container that takes the copies of the agent's",
            "                              files (default /tmp)",
            "      --top=N               show the N largest classes (default 20; 0: all)",
            "      --unsafe-on-this-vm   take the agent's heap walk also where it can crash",
            "                              the VM (HotSpot's escape barrier, with escape",
            "                              analysis on)"),
            helpOf("help", "histogram").lines().toList());
        List<String> gclog = helpOf("12", "gclog", "-h").lines().toList();
        assertEquals(List.of("Commands:", "  start  start writing the VM's verbose GC output to FILE (the VM writes it)",
                             "  stop   end the verbose GC capture"), gclog.subList(gclog.size() - 3, gclog.size()));
    }
}
