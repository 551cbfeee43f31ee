package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Command lines the client refuses before it attaches, and where it finds the agent's files. */
public class CommandLineTest {
    public static int run(ByteArrayOutputStream out, ByteArrayOutputStream err, String... args) {
        return LumivaneCommand.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
                                   new PrintStream(err, true, StandardCharsets.UTF_8));
    }

    static final String ROOT = "lumivane [-h] [--json] [--agent-options=OPTIONS] [--tmp=DIR] [PID] [COMMAND]";
    static final String COMMON = "[--json] [--agent-options=OPTIONS] [--tmp=DIR]";
    static final String THREADS = "[--json] [--synchronizers] [--agent-options=OPTIONS] [--stacks[=N]] [--tmp=DIR]";
    static final String HISTOGRAM = "lumivane PID histogram [--json] [--unsafe-on-this-vm] [--agent-options=OPTIONS]"
                                    + " [--diff=S] [--source=agent|vm] [--tmp=DIR] [--top=N] [--live | --all]";

    /** Each refused line: its reason, then the synopsis of the command it names and where its help is; nothing on stdout. */
    @ParameterizedTest
    @CsvSource(delimiter = ';', quoteCharacter = '"', value = {
        "abc threads;not a process id: abc;lumivane PID threads " + THREADS + ";threads",
        "-5 threads;not a process id: -5;lumivane PID threads " + THREADS + ";threads",
        "0 version;not a process id: 0;lumivane PID version " + COMMON + ";version",
        "12;no command given after 12;" + ROOT + ";",
        "12 frobnicate;unknown command: frobnicate;" + ROOT + ";",
        "12 histogram --top -1;--top must be 0 or more, not -1;" + HISTOGRAM + ";histogram",
        "12 histogram --live --all;--live and --all cannot be given together;" + HISTOGRAM + ";histogram",
        "12 histogram --source jvmti;--source takes agent or vm, not 'jvmti';" + HISTOGRAM + ";histogram",
        "12 locks --seconds 0;--seconds must be from 1 to 3600 seconds, not 0;lumivane PID locks [--json] [--stacks]"
            + " [--agent-options=OPTIONS]"
            + " [--seconds=N] [--threshold=DURATION] [--tmp=DIR];locks",
        "12 trace --seconds 1;missing option: --out=FILE;lumivane PID trace [--json] [--agent-options=OPTIONS] --out=FILE"
            + " --seconds=N [--settings=NAME] [--tmp=DIR];trace",
        "12 gclog;say gclog start FILE or gclog stop;lumivane PID gclog " + COMMON + " [COMMAND];gclog",
        "12 dumpopts set;missing parameter: TEXT (the dump option text);lumivane PID dumpopts set " + COMMON + " TEXT;dumpopts set",
        "--tmp tmp 12 threads;--tmp wants an absolute path inside the container: tmp;lumivane PID threads " + THREADS + ";threads",
        "--tmp /tmp 12 clean --json x;unexpected argument: x;lumivane PID clean " + COMMON + ";clean",
        "threads;threads needs PID (process id of the target VM) first;lumivane PID threads " + THREADS + ";threads",
        "12 threads --frob;unknown option: --frob;lumivane PID threads " + THREADS + ";threads",
        "12 threads --synchronizers;--synchronizers applies only with --stacks;lumivane PID threads " + THREADS + ";threads",
        "12 gclog frob;unknown command: gclog frob;lumivane PID gclog " + COMMON + " [COMMAND];gclog",
        "12 gclog start;missing parameter: FILE (the file the VM writes to);lumivane PID gclog start " + COMMON + " FILE;gclog start",
        "help frobnicate;unknown command: frobnicate;lumivane help " + COMMON + " [COMMAND...];help",
        "list 12;unexpected argument: 12;lumivane list [--json];list",
        "list --tmp /tmp;unknown option: --tmp;lumivane list [--json];list",
        "list --agent-options=threads=native;unknown option: --agent-options;lumivane list [--json];list",
        "--agent-options threads=native --json list;unknown option: --agent-options;lumivane list [--json];list",
        "--tmp /tmp list;unknown option: --tmp;lumivane list [--json];list"})
    void badCommandLinesExitTwoWithTheReasonAndTheUsage(String line, String reason, String synopsis, String command) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        assertEquals(2, run(out, err, line.split(" ")), line);
        assertEquals("", out.toString(StandardCharsets.UTF_8));
        String help = command == null ? "lumivane help" : "lumivane help " + command;
        assertEquals(List.of("lumivane: " + reason, "lumivane: usage: " + synopsis + " (" + help + " says more)"),
                     err.toString(StandardCharsets.UTF_8).lines().toList(), line);
    }

    @Test
    void helpListsEveryCommand() {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        assertEquals(0, run(out, new ByteArrayOutputStream(), "--help"));
        String help = out.toString(StandardCharsets.UTF_8);
        for (String c : new String[] {"list", "threads", "histogram", "locks", "process", "counters", "gclog", "dumpopts",
                                      "trace", "version", "clean", "--json", "--agent-options", "--tmp", "LUMIVANE_HOME"}) {
            assertTrue(help.contains(c), c + " missing from the help");
        }
    }

    @Test
    void agentFilesFromTheEnvironmentOrTheHomeDirectory() throws Exception {
        Path home = Files.createTempDirectory("lvhome");
        Path lib = Files.createFile(home.resolve("liblumivane.so"));
        Files.createFile(home.resolve("lumivane-agent.jar"));
        Installation i = new Installation(Map.of("LUMIVANE_HOME", home.toString()));
        assertEquals(lib, i.library());
        assertEquals(home.resolve("lumivane-agent.jar"), i.agentJar());
        CliException missing = assertThrows(CliException.class, i::loaderJar);
        assertEquals(4, missing.exitCode);
        assertTrue(missing.getMessage().startsWith("the loader jar lumivane-loader.jar was not found (looked in " + home));

        Installation named = new Installation(Map.of("LUMIVANE_LIB", home.resolve("nope.so").toString()));
        CliException bad = assertThrows(CliException.class, named::library);
        assertEquals("the agent library " + home.resolve("nope.so") + " (from LUMIVANE_LIB) does not exist", bad.getMessage());

        assertTrue(Installation.classPathHasAgentJar("/x/app.jar:/opt/lv/lumivane-agent.jar"));
        assertTrue(!Installation.classPathHasAgentJar("/x/app.jar:/opt/lv/my-lumivane-agent.jar.bak"));
    }

    @Test
    void timeLimitComesFromThePropertyThenTheEnvironment() {
        assertEquals(Deadline.DEFAULT_SECONDS, Deadline.seconds(null, Map.of()));
        assertEquals(7, Deadline.seconds(null, Map.of("LUMIVANE_TIMEOUT", "7")));
        assertEquals(3, Deadline.seconds("3", Map.of("LUMIVANE_TIMEOUT", "7")));
        assertEquals(0, Deadline.seconds("", Map.of("LUMIVANE_TIMEOUT", "0")));
        for (String bad : new String[] {"-1", "soon", "1e3", "99999999999"}) {
            CliException e = assertThrows(CliException.class, () -> Deadline.seconds(null, Map.of("LUMIVANE_TIMEOUT", bad)));
            assertEquals(Exit.USAGE, e.exitCode);
            assertTrue(e.getMessage().contains(bad), e.getMessage());
        }
    }

    @Test
    void aConnectionLostInsideAnyWrapperIsReportedAsSuch() {
        java.io.IOException lost = new java.io.IOException("connection reset");
        assertEquals(lost, LumivaneCommand.unwrap(new java.lang.reflect.UndeclaredThrowableException(lost)));
        assertEquals(lost, LumivaneCommand.unwrap(new java.io.UncheckedIOException(lost)));
        assertEquals(lost, LumivaneCommand.unwrap(new java.lang.reflect.UndeclaredThrowableException(new java.io.UncheckedIOException(lost))));
    }
}
