package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import lvtest.JvmRun;

/**
 * Dump settings on HotSpot, through its manageable flags: set applies every
 * item or none (an unknown flag or a bad value is refused with the valid
 * ones), a VM that then runs out of memory writes its heap dump where the
 * setting says, and reset brings back the values from when the agent started;
 * a HeapDumpPath holding terminal sequences and a line break forges no line.
 */
public final class StandardDumpOptsTest {
    static final String DEFAULTS = "HeapDumpOnOutOfMemoryError=false\nHeapDumpPath=\nHeapDumpBeforeFullGC=false\n"
                                   + "HeapDumpAfterFullGC=false\nHeapDumpGzipLevel=0";
    static final String VALID = "valid: HeapDumpOnOutOfMemoryError=true|false, HeapDumpPath=PATH,"
                                + " HeapDumpBeforeFullGC=true|false, HeapDumpAfterFullGC=true|false, HeapDumpGzipLevel=0..9";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lvdumps");
        try (Child c = Child.plain("lvtest.client.OomApp", "-Xmx64m")) {
            String pid = c.pidText();
            JvmRun.check(get(pid).equals(DEFAULTS), "flags at start:\n" + get(pid));
            String[][] refused = {
                {"HeapDumpPath=" + dir + ",HeapDumpGzipLevel=12", "bad value \"12\" for HeapDumpGzipLevel"},
                {"HeapDumpOnOutOfMemoryError=yes", "bad value \"yes\" for HeapDumpOnOutOfMemoryError"},
                {"HeapDumpPath=" + dir + ",PrintGC=true", "unknown dump option PrintGC"},
                {"HeapDumpPath", "\"HeapDumpPath\" is not Flag=value"},
                {"HeapDumpGzipLevel=1,HeapDumpGzipLevel=2", "HeapDumpGzipLevel is given twice"},
            };
            for (String[] r : refused) {
                Client.fails(1, r[1] + "; nothing was changed; " + VALID, pid, "dumpopts", "set", r[0]);
                JvmRun.check(get(pid).equals(DEFAULTS), "a refused set changed the flags (" + r[0] + "):\n" + get(pid));
            }

            JvmRun.Result set = Client.ok(pid, "dumpopts", "set", "HeapDumpOnOutOfMemoryError=true,HeapDumpPath=" + dir);
            set.check(set.out.equals("dump options of VM " + pid + " set: HeapDumpOnOutOfMemoryError=true,HeapDumpPath=" + dir + "\n"),
                      "set answer");
            JvmRun.Result shown = Client.ok(pid, "dumpopts", "get");
            shown.check(shown.outLines().equals(List.of("Dump options of VM " + pid + ":",
                "source: HotSpot's manageable flags (HotSpotDiagnosticMXBean)", "  HeapDumpOnOutOfMemoryError=true",
                "  HeapDumpPath=" + dir, "  HeapDumpBeforeFullGC=false", "  HeapDumpAfterFullGC=false",
                "  HeapDumpGzipLevel=0")), "get after set");
            List<String> said = c.askUntil("oom", "oom caught");
            Path dump = dir.resolve("java_pid" + pid + ".hprof");
            JvmRun.check(Files.isRegularFile(dump) && Files.size(dump) > 1 << 20, "no heap dump in " + dir);
            JvmRun.check(said.stream().anyMatch(l -> l.startsWith("Dumping heap to " + dump)),
                         "the VM did not say it dumps to " + dump + ": " + said);

            JvmRun.Result reset = Client.ok(pid, "dumpopts", "reset");
            reset.check(reset.out.equals("dump options of VM " + pid + " reset to their values when the agent started\n"),
                        "reset answer");
            JvmRun.check(get(pid).equals(DEFAULTS), "reset did not restore the flags:\n" + get(pid));
            JvmRun.Result flags = Child.tool("jcmd", pid, "VM.flags", "-all");
            flags.check(flags.out.matches("(?s).*bool HeapDumpOnOutOfMemoryError += false .*"), "the VM's own flag is not reset");
            c.quit();
        }
        // The values when the agent started are the reset's, not the VM's defaults.
        try (Child c = Child.withAgent("lvtest.client.OomApp", "-XX:HeapDumpGzipLevel=4")) {
            String pid = c.pidText();
            Client.ok(pid, "dumpopts", "set", "HeapDumpGzipLevel=7,HeapDumpAfterFullGC=false");
            JvmRun.check(get(pid).contains("HeapDumpGzipLevel=7"), "set with -agentpath");
            Client.ok(pid, "dumpopts", "reset");
            JvmRun.check(get(pid).equals(DEFAULTS.replace("GzipLevel=0", "GzipLevel=4")), "reset with -agentpath:\n" + get(pid));
            c.quit();
        }
        // A HeapDumpPath chosen by the VM's user to fool the operator: shown as visible text, one setting a line.
        String hostile = "/d\u001b]0;owned\u0007\u001b[2J\nHeapDumpOnOutOfMemoryError=true\u202e\u2066";
        try (Child c = Child.plain("lvtest.client.OomApp", "-XX:HeapDumpPath=" + hostile)) {
            String pid = c.pidText();
            JvmRun.Result shown = Client.ok(pid, "dumpopts");
            shown.check(shown.outLines().equals(List.of("Dump options of VM " + pid + ":",
                "source: HotSpot's manageable flags (HotSpotDiagnosticMXBean)", "  HeapDumpOnOutOfMemoryError=false",
                "  HeapDumpPath=/d\\x1b]0;owned\\x07\\x1b[2J\\x0aHeapDumpOnOutOfMemoryError=true\\u202e\\u2066",
                "  HeapDumpBeforeFullGC=false", "  HeapDumpAfterFullGC=false", "  HeapDumpGzipLevel=0")), "hostile path shown");
            c.quit();
        }
        System.out.println("dump settings on HotSpot: ok");
    }

    /** The flags as the JSON answer gives them. */
    static String get(String pid) {
        return (String) Json.object(Json.parse(Client.ok(pid, "dumpopts", "--json").out)).get("dumpOptions");
    }
}
