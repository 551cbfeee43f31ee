package com.velmor.java.diagnostics.lumivane.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Command lines the client refuses before it attaches, and where it finds the agent's files. */
class CommandLineTest {
    static int run(ByteArrayOutputStream out, ByteArrayOutputStream err, String... args) {
        return LumivaneCommand.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
                                   new PrintStream(err, true, StandardCharsets.UTF_8));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "abc threads|lumivane: not a process id: abc",
        "-5 threads|lumivane: not a process id: -5",
        "0 version|lumivane: not a process id: 0",
        "12|no command given after 12",
        "12 frobnicate|Unmatched argument at index 1: 'frobnicate'",
        "12 histogram --top -1|lumivane: --top must be 0 or more",
        "12 histogram --live --all|are mutually exclusive",
        "12 histogram --source jvmti|Invalid value for option '--source'",
        "12 locks --seconds 0|lumivane: --seconds must be at least 1",
        "12 trace --seconds 1|Missing required option: '--out=FILE'",
        "12 gclog|say gclog start FILE or gclog stop",
        "12 dumpopts set|Missing required parameter: 'TEXT'",
        "--tmp tmp 12 threads|lumivane: --tmp wants an absolute path inside the container: tmp",
        "--tmp /tmp 12 clean --json x|Unmatched argument"})
    void badCommandLinesExitTwoWithAMessage(String line, String message) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        assertEquals(2, run(out, err, line.split(" ")), line);
        assertEquals("", out.toString(StandardCharsets.UTF_8));
        assertTrue(err.toString(StandardCharsets.UTF_8).contains(message), err.toString(StandardCharsets.UTF_8));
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
