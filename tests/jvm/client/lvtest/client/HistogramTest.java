package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/**
 * The client's histogram from both sources against jcmd GC.class_histogram
 * on the same quiet VM: --all counts what "GC.class_histogram -all" counts,
 * unreachable objects included; --live (and the default) what
 * "GC.class_histogram" counts after its collection. The VM is reached with
 * the agent on its command line and attached at run time.
 */
public final class HistogramTest {
    static final String KEPT = "lvtest.client.HistogramFixture$Kept";
    static final String DROPPED = "lvtest.client.HistogramFixture$Dropped";

    private HistogramTest() {}

    /** A running fixture VM driven through its standard input. */
    static final class Fixture implements AutoCloseable {
        final Process process;
        final BufferedReader out;
        final JvmRun.StreamCollector err;
        final String pid;

        Fixture(boolean agentPath) throws Exception {
            // A heap and a metaspace that the agent's classes and JMX leave far
            // from G1's thresholds: a concurrent cycle, started by either,
            // would make the heap walks skip the unreachable objects this
            // test counts. Escape analysis off: the agent's walk compared here
            // is refused where HotSpot's escape barrier can run (EscapeBarrierTest).
            List<String> options = new ArrayList<>(List.of("-Xms256m", "-Xmx256m", "-XX:+UseG1GC",
                                                           "-XX:MetaspaceSize=512m", "-XX:-DoEscapeAnalysis"));
            if (agentPath) options.add(JvmRun.agentPath(null));
            process = JvmRun.start(options, "lvtest.client.HistogramFixture");
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            err = new JvmRun.StreamCollector(process.getErrorStream());
            err.start();
            String ready = out.readLine();
            JvmRun.check(ready != null && ready.startsWith("ready pid="), "fixture did not start: " + ready + "\n" + err.text());
            pid = ready.substring("ready pid=".length());
        }

        void say(String command, String answer) throws Exception {
            OutputStream os = process.getOutputStream();
            os.write((command + "\n").getBytes(StandardCharsets.UTF_8));
            os.flush();
            String line = out.readLine();
            JvmRun.check(answer.equals(line), "fixture answered " + line + " to " + command);
        }

        void stop() throws Exception {
            try (OutputStream os = process.getOutputStream()) {
                os.write("quit\n".getBytes(StandardCharsets.UTF_8));
            }
            JvmRun.check(process.waitFor(60, TimeUnit.SECONDS), "fixture did not stop");
            String last = out.readLine();
            JvmRun.check(process.exitValue() == 0 && ("fixture stopped, " + HistogramFixture.KEPT + " kept").equals(last),
                         "fixture ended with " + process.exitValue() + ", " + last + "\n" + err.text());
            for (String l : err.text().split("\n")) {
                JvmRun.check(!l.startsWith("lumivane: ") && !(l.contains("WARNING") && l.contains("JNI")),
                             "the target's standard error has: " + l);
            }
        }

        @Override public void close() {
            if (process.isAlive()) process.destroyForcibly();
        }
    }

    /** jcmd's counts: class name to {instances, bytes}. */
    static Map<String, long[]> jcmd(String pid, String... options) {
        List<String> cmd = new ArrayList<>(List.of(Path.of(JvmRun.java()).resolveSibling("jcmd").toString(), pid,
                                                   "GC.class_histogram"));
        cmd.addAll(List.of(options));
        JvmRun.Result r = JvmRun.exec(cmd, 120);
        r.assertExit(0);
        Map<String, long[]> m = new HashMap<>();
        Matcher x = Pattern.compile("(?m)^\\s*\\d+:\\s+(\\d+)\\s+(\\d+)\\s+(\\S+)").matcher(r.out);
        while (x.find()) m.put(x.group(3), new long[] {Long.parseLong(x.group(1)), Long.parseLong(x.group(2))});
        r.check(m.containsKey(KEPT), "jcmd does not list " + KEPT);
        return m;
    }

    /** The client's JSON histogram: the document, and class name to {count, bytes}. */
    static Map<String, long[]> client(String pid, String source, boolean live, List<String> flags) {
        List<String> args = new ArrayList<>(List.of(pid, "histogram", "--top", "0", "--json"));
        args.addAll(flags);
        JvmRun.Result r = Client.ok(args.toArray(new String[0]));
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        r.check(source.equals(doc.get("source")), "source " + doc.get("source") + ", expected " + source);
        r.check(Boolean.valueOf(live).equals(doc.get("live")), "live " + doc.get("live") + ", expected " + live);
        Map<String, long[]> m = new HashMap<>();
        int withInstances = 0;
        for (Object o : Json.array(doc.get("classes"))) {
            Map<String, Object> c = Json.object(o);
            long count = Json.number(c.get("count"));
            if (count > 0) withInstances++;
            m.put((String) c.get("className"), new long[] {count, Json.number(c.get("bytes"))});
        }
        r.check(withInstances == Json.number(doc.get("classesWithInstances")), "classes with instances miscounted");
        r.check(Json.number(doc.get("loadedClasses")) >= withInstances / 2, "loaded classes " + doc.get("loadedClasses"));
        return m;
    }

    static void same(Map<String, long[]> ours, Map<String, long[]> jdk, String cls, long expected, String what) {
        long[] a = ours.getOrDefault(cls, new long[] {0, 0});
        long[] j = jdk.getOrDefault(cls, new long[] {0, 0});
        JvmRun.check(a[0] == j[0] && a[1] == j[1] && a[0] == expected,
                     what + ": " + cls + " " + a[0] + " objects " + a[1] + " bytes, jcmd " + j[0] + " objects " + j[1]
                     + " bytes, expected " + expected + " objects");
    }

    static void run(boolean agentPath) throws Exception {
        try (Fixture f = new Fixture(agentPath)) {
            String how = agentPath ? "agentpath" : "attached";
            // The agent and the VM's JMX connector loaded first, so that what
            // they load changes nothing between the counts below; then fresh
            // unreachable objects, counted by --all before any collection.
            Client.ok(f.pid, "version");
            f.say("garbage", "garbage ready");
            Map<String, long[]> all = jcmd(f.pid, "-all");
            Object[][] allCases = {
                {"AGENT_HEAP_WALK", List.of("--all", "--source", "agent")},
                {"VM_HEAP_INSPECTION", List.of("--all", "--source", "vm")},
            };
            for (Object[] c : allCases) {
                @SuppressWarnings("unchecked") List<String> flags = (List<String>) c[1];
                Map<String, long[]> ours = client(f.pid, (String) c[0], false, flags);
                same(ours, all, KEPT, HistogramFixture.KEPT, how + " " + flags);
                same(ours, all, DROPPED, HistogramFixture.DROPPED, how + " " + flags);
            }
            // --live, and the default (live, from the VM's inspection): the
            // unreachable objects are gone, as jcmd's own collection makes them.
            Object[][] liveCases = {
                {"AGENT_HEAP_WALK", List.of("--live", "--source", "agent")},
                {"VM_HEAP_INSPECTION", List.of("--live", "--source", "vm")},
                {"VM_HEAP_INSPECTION", List.of()},
            };
            for (Object[] c : liveCases) {
                f.say("garbage", "garbage ready");
                @SuppressWarnings("unchecked") List<String> flags = (List<String>) c[1];
                Map<String, long[]> ours = client(f.pid, (String) c[0], true, flags);
                Map<String, long[]> live = jcmd(f.pid);
                same(ours, live, KEPT, HistogramFixture.KEPT, how + " " + flags);
                same(ours, live, DROPPED, 0, how + " " + flags);
            }
            JvmRun.Result text = Client.ok(f.pid, "histogram", "--top", "3");
            List<String> lines = text.outLines();
            text.check(lines.size() == 3 + 4 && lines.get(1).startsWith("Source: the VM's own heap inspection; live objects"),
                       "text histogram heading");
            f.stop();
        }
    }

    public static void main(String[] args) throws Exception {
        Args.set(args);
        for (boolean agentPath : new boolean[] {true, false}) run(agentPath);
        System.out.println("histogram against jcmd: ok");
    }
}
