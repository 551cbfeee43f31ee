package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.client.commands.Invocation;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.client.cli.ParsedLine;
import com.velmor.java.diagnostics.lumivane.client.cli.Parser;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The client's command line as the parser reads it: which command a line
 * runs (or shows the help of) and with which values, or what is wrong with it.
 */
class CommandLineParserTest {
    static ParsedLine<Invocation> parse(String line) {
        return Parser.parse(LumivaneCommand.COMMAND_LINE, line.isEmpty() ? new String[0] : line.split(" "));
    }

    /** Lines that run a command: its name, then KEY=VALUE pairs its values must hold ("KEY=" for none). */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', quoteCharacter = '"', value = {
        "--json 12 histogram --top=5|histogram|PID=12 --json=true --top=5",
        "12 histogram --top 5 --json|histogram|PID=12 --json=true --top=5",
        "12 --json histogram|histogram|--json=true --top=20 --all= --live= --source=",
        "12 histogram|histogram|--json= --top=20",
        "12 histogram --all --source vm|histogram|--all=true --source=vm",
        "12 histogram --live --live|histogram|--live=true",
        "12 histogram --top=0|histogram|--top=0",
        "12 histogram --diff 5|histogram|--diff=5 --top=20",
        "--agent-options verbose 12 threads|threads|--agent-options=verbose",
        "12 threads --agent-options=a=b,c|threads|--agent-options=a=b,c",
        "12 threads --agent-options -verbose|threads|--agent-options=-verbose",
        "12 threads --agent-options=--json|threads|--agent-options=--json --json=",
        "12 threads --json=false|threads|--json=false",
        "12 threads --json=TRUE|threads|--json=true",
        "12 threads|threads|--stacks=",
        "12 threads --stacks --json|threads|--stacks=0 --json=true",
        "12 threads --stacks=7|threads|--stacks=7",
        "12 top|top|--seconds=2 --count=10 --watch=",
        "12 profile|profile|--seconds=30 --period=20 --event= --out=",
        "12 profile --event alloc --seconds 5 --out p.html|profile|--event=alloc --seconds=5 --out=p.html",
        "12 heapdump /tmp/h.hprof|heapdump|FILE=/tmp/h.hprof --all=",
        "12 heapdump --all h|heapdump|FILE=h --all=true",
        "12 top --seconds 5 --count=3 --watch|top|--seconds=5 --count=3 --watch=true",
        "--tmp /w 12 clean|clean|--tmp=/w",
        "12 clean --tmp=/w|clean|--tmp=/w",
        "12 locks|locks|--seconds=5 --threshold=",
        "12 locks --seconds 2 --threshold 500us|locks|--seconds=2 --threshold=500us",
        "12 serve|serve|--port=7470 --interval=1 --history=60 --metrics-open=",
        "12 serve --port 127.0.0.1:0 --interval=3600 --history 1440 --metrics-open|serve|--port=127.0.0.1:0 --interval=3600"
            + " --history=1440 --metrics-open=true",
        "12 trace --out /tmp/t.lvt --seconds 1|trace|--out=/tmp/t.lvt --seconds=1 --settings=",
        "12 gclog --json stop|gclog stop|--json=true",
        "12 gclog start /tmp/gc.log --json|gclog start|FILE=/tmp/gc.log --json=true",
        "12 dumpopts|dumpopts|PID=12",
        "12 dumpopts set HeapDumpPath=/x|dumpopts set|TEXT=HeapDumpPath=/x",
        "12 dumpopts set -- -Xdump:none|dumpopts set|TEXT=-Xdump:none",
        "12 dumpopts set -|dumpopts set|TEXT=-",
        "list|list|PID=",
        "list --json|list|--json=true"})
    void linesThatRun(String line, String command, String expected) {
        ParsedLine<Invocation> p = parse(line);
        assertNull(p.error(), line);
        assertTrue(!p.helpWanted(), line);
        assertEquals(command, p.command().commandPath(), line);
        for (String pair : expected.split(" ")) {
            int eq = pair.indexOf('=');
            String want = pair.substring(eq + 1);
            assertEquals(want.isEmpty() ? null : want, p.values().text(pair.substring(0, eq)), line + ": " + pair);
        }
    }

    /** -h and --help anywhere, and the help command: the help of the command the line names, whatever else is wrong. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', quoteCharacter = '"', value = {
        "--help|", "-h|", "help|", "--json help|", "12 --help|",
        "-h 12 threads|threads", "12 threads -h|threads", "12 threads --help|threads", "help threads|threads",
        "12 help threads|threads", "12 histogram --top 5 --help|histogram", "12 histogram --top abc --help|histogram",
        "12 histogram --frob -h|histogram", "12 gclog start --help|gclog start", "help gclog start|gclog start",
        "12 gclog -h|gclog", "help dumpopts set|dumpopts set", "help help|help", "help -h|help", "list --help|list"})
    void helpAnywhere(String line, String command) {
        ParsedLine<Invocation> p = parse(line);
        assertTrue(p.helpWanted(), line);
        assertEquals(command == null ? "" : command, p.command().commandPath(), line);
    }

    /** Every check the parser makes: the line, the command it blames, and the reason. */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', quoteCharacter = '"', value = {
        "||no command given",
        "--json||no command given",
        "12 13||unknown command: 13",
        "12 histogram --top abc|histogram|--top takes a whole number, not 'abc'",
        "12 histogram --top=|histogram|--top takes a whole number, not ''",
        "12 histogram --top 1.5|histogram|--top takes a whole number, not '1.5'",
        "12 histogram --top|histogram|--top needs a value (N)",
        "12 histogram --top --json|histogram|--top needs a value (N)",
        "12 histogram --top=5 --top 6|histogram|--top is given twice",
        "--tmp /a 12 threads --tmp /b|threads|--tmp is given twice",
        "12 histogram --source=|histogram|--source takes agent or vm, not ''",
        "12 histogram --source VM|histogram|--source takes agent or vm, not 'VM'",
        "12 histogram --all --live|histogram|--live and --all cannot be given together",
        "12 locks --seconds 99999999999|locks|--seconds must be from 1 to 3600 seconds, not 99999999999",
        "12 locks --seconds 3601|locks|--seconds must be from 1 to 3600 seconds, not 3601",
        "12 locks --threshold soon|locks|--threshold takes a duration such as 0, 500us, 10ms or 1s: soon",
        "12 serve --interval 0|serve|--interval must be from 1 to 3600 seconds, not 0",
        "12 serve --interval 3601|serve|--interval must be from 1 to 3600 seconds, not 3601",
        "12 serve --history 0|serve|--history must be from 1 to 1440 minutes, not 0",
        "12 serve --history 1441|serve|--history must be from 1 to 1440 minutes, not 1441",
        "12 trace|trace|missing options: --seconds=N, --out=FILE",
        "12 trace --out x|trace|missing option: --seconds=N",
        "12 trace --out= --seconds 1|trace|--out needs a file name",
        "12 trace --seconds 0 --out x|trace|--seconds must be at least 1, not 0",
        "12 trace --out x --seconds 1 --settings|trace|--settings needs a value (NAME)",
        "12 threads --json=yes|threads|--json takes no value, not 'yes'",
        "12 threads --synchronizers|threads|--synchronizers applies only with --stacks",
        "12 threads --synchronizers --json|threads|--synchronizers applies only with --stacks",
        "12 threads --agent-options|threads|--agent-options needs a value (OPTIONS)",
        "--frob 12 threads|threads|unknown option: --frob",
        "12 --top 5 histogram|histogram|unknown option: --top",
        "12 -x threads|threads|unknown option: -x",
        "12 dumpopts set -Xdump:none|dumpopts set|unknown option: -Xdump:none",
        "12 dumpopts set a b|dumpopts set|unexpected argument: b",
        "12 dumpopts frob|dumpopts|unknown command: dumpopts frob",
        "12 histogram -- --top|histogram|unexpected argument: --top",
        "12 histogram -- -h|histogram|unexpected argument: -h",
        "version|version|version needs PID (process id of the target VM) first",
        "abc||not a process id: abc",
        "help gclog frob|help|unknown command: gclog frob"})
    void refusedLines(String line, String command, String reason) {
        ParsedLine<Invocation> p = parse(line == null ? "" : line);
        assertEquals(reason, p.error(), line);
        assertTrue(!p.helpWanted(), line);
        assertEquals(command == null ? "" : command, p.command().commandPath(), line);
    }
}
