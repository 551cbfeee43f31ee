package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * Thread names chosen by an attacker, through lumivane PID threads, with the
 * agent on the target's command line asked for the native thread report
 * (threads=native) and attached to a plain target (the VM's ThreadMXBean): the table shows each name as
 * visible text of bounded width, --json gives every name exactly, no name
 * forges or hides a thread, and a million-character name costs no time-out.
 */
public final class HostileNamesTest {
    private HostileNamesTest() {}

    /** How the threads table shows each name of HostileNamesApp.NAMES, in order. */
    static final List<String> SHOWN = List.of(
        "lv-esc-\\x1b[31mred\\x1b[0m", "lv-osc-\\x1b]0;owned\\x07", "lv-nl-a\\x0a  main     5", "lv-c1-\\x9b2J\\x7f",
        "lv-long-" + "x".repeat(120 - 8 - 3) + "...", "evil@#5@#RUNNABLE@#0@#0@#", "real-worker", "@#", "@#@#@#", "\\@#",
        "lv-ends-with-backslash\\");

    public static void main(String[] args) throws Exception {
        Args.set(args);
        for (boolean withAgent : new boolean[] {false, true}) {
            // Escape analysis off, so that threads=native is taken (EscapeBarrierTest: where it is refused).
            List<String> opts = withAgent ? List.of("-XX:-DoEscapeAnalysis", JvmRun.agentPath("threads=native")) : List.of();
            Process app = JvmRun.start(opts, "lvtest.client.HostileNamesApp");
            JvmRun.StreamCollector err = new JvmRun.StreamCollector(app.getErrorStream());
            err.start();
            BufferedReader out = new BufferedReader(new InputStreamReader(app.getInputStream(), StandardCharsets.UTF_8));
            String ready = out.readLine();
            JvmRun.check(ready != null && ready.startsWith("ready pid="), "fixture did not start: " + ready + "\n" + err.text());
            String pid = ready.substring("ready pid=".length());
            String source = withAgent ? "NATIVE" : "THREAD_MXBEAN";
            try {
                checkTable(Client.ok(pid, "threads"), withAgent);
                checkJson(Client.ok(pid, "--json", "threads"), source);
            } finally {
                app.getOutputStream().close();
            }
            JvmRun.check(app.waitFor(60, TimeUnit.SECONDS), "fixture did not stop");
            JvmRun.check(app.exitValue() == 0, "fixture exit " + app.exitValue() + "\n" + err.text());
            JvmRun.check("stopped".equals(out.readLine()), "no goodbye line from the fixture");
            for (String l : err.text().split("\n")) {
                // An attached agent is refused the monitor capabilities (and JDK 25 warns of the attach): said on
                // standard error, then the client takes the ThreadMXBean. Nothing else may appear.
                boolean attachNotes = !withAgent && (l.equals("lumivane: GetOwnedMonitorInfo returned an error 99")
                                                     || l.startsWith("LVLaunchMBean: the library's thread report is not available")
                                                     || l.startsWith("WARNING: A JVM TI agent has been loaded dynamically")
                                                     || l.startsWith("WARNING: If a serviceability tool is in use")
                                                     || l.startsWith("WARNING: Dynamic loading of agents will be disallowed"));
                JvmRun.check(l.isEmpty() || l.startsWith("LVLaunchMBean: started") || attachNotes,
                             source + ": unexpected line on standard error: " + l + "\n" + err.text());
            }
        }
        System.out.println("hostile thread names: ok");
    }

    static void checkTable(JvmRun.Result r, boolean native_) {
        r.check(r.outLines().get(0).endsWith(native_ ? "from the agent's native thread report"
                                                     : "from the VM's ThreadMXBean (the native thread report is not available in this VM)"),
                "thread source");
        // However many columns the table has (its header is the fourth line): each at most 120 characters wide.
        int columns = r.outLines().get(3).trim().split(" {2,}").length;
        for (String l : r.outLines()) {
            r.check(l.chars().noneMatch(c -> c < 0x20 || (c >= 0x7f && c <= 0x9f)), "raw control character in: " + l);
            r.check(l.length() <= 2 + columns * (120 + 2), "line wider than " + columns + " cut columns: " + l.length());
        }
        for (String shown : SHOWN) {
            long rows = r.outLines().stream().filter(l -> l.startsWith("  " + shown + " ")).count();
            r.check(rows == 1, rows + " table rows for " + shown);
        }
    }

    static void checkJson(JvmRun.Result r, String source) {
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        r.check(source.equals(doc.get("source")), "source " + doc.get("source"));
        List<String> names = new ArrayList<>();
        for (Object t : Json.array(doc.get("threads"))) names.add((String) Json.object(t).get("name"));
        for (String n : HostileNamesApp.NAMES) {
            long found = names.stream().filter(n::equals).count();
            r.check(found == 1, source + ": " + found + " threads named " + (n.length() > 60 ? n.substring(0, 60) + "..." : n));
        }
        for (String n : names) {
            r.check(!n.startsWith("5@#") && !n.equals("evil"), source + ": a forged or swallowed record: " + n);
        }
    }
}
