package lvtest.client;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * The first look at a stuck or busy standard VM (IncidentApp), attached and
 * with -agentpath: every thread's stack with jstack's lock lines, what each
 * parked thread waits for and who holds it, both deadlock cycles with the
 * right names; and, as the control, no Deadlock section on a VM without one.
 */
public final class IncidentTest {
    static final String APP = "lvtest.client.IncidentApp";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Child c = Child.plain(APP)) {
            checkIncident(c.pidText());
            c.quit();
        }
        try (Child c = Child.withAgent(APP)) {
            checkIncident(c.pidText());
            c.quit();
        }
        try (Child c = Child.plain("lvtest.client.ContendedApp")) {
            JvmRun.Result text = Client.ok(c.pidText(), "threads");
            text.check(text.outLines().stream().noneMatch(l -> l.startsWith("Deadlock")), "a deadlock where there is none");
            Map<String, Object> doc = Json.object(Json.parse(Client.ok(c.pidText(), "threads", "--json").out));
            text.check(Json.array(doc.get("deadlocks")).isEmpty(), "deadlocks listed: " + doc.get("deadlocks"));
            text.check(!doc.containsKey("stacks"), "stacks without --stacks");
            c.quit();
        }
        System.out.println("incident: ok");
    }

    static void checkIncident(String pid) throws Exception {
        threadsText(pid);
        threadsJson(pid);
        top(pid);
    }

    /** The spinning thread first, at about one core, in its known method; the allocator below it. */
    static void top(String pid) throws Exception {
        JvmRun.Result r = Client.ok(pid, "top", "--seconds", "1", "--count", "3");
        List<String> lines = r.outLines();
        r.check(lines.get(0).matches("Busiest threads of VM " + pid + " over 1\\.\\d s: the VM used \\d+\\.\\d% of one core"
                                     + " \\(\\d+ cores\\); from the VM's ThreadMXBean \\(per-thread CPU time, two readings\\)"),
                "top heading " + lines.get(0));
        r.check(lines.get(2).startsWith("  spinner "), "the spinner is not first: " + lines.get(2));
        r.check(lines.get(3).trim().startsWith("at lvtest.client.IncidentApp.spinHere("), "the spinner's frame " + lines.get(3));
        Map<String, Object> doc = Json.object(Json.parse(Client.ok(pid, "top", "--seconds", "1", "--json").out));
        List<Object> threads = Json.array(doc.get("threads"));
        r.check(threads.size() == 10, "--count's default is 10, got " + threads.size());
        Map<String, Object> first = Json.object(threads.get(0));
        double cpu = ((Number) first.get("cpuPercent")).doubleValue();
        // On a loaded machine the spinner gets what the scheduler gives it, yet still the most.
        r.check("spinner".equals(first.get("name")) && cpu > 5 && cpu <= 105, "first " + first);
        double vm = ((Number) doc.get("vmCpuPercent")).doubleValue();
        r.check(vm >= cpu - 5, "the VM used less than its spinner: " + vm);
        r.check(((Number) first.get("userPercent")).doubleValue() + ((Number) first.get("systemPercent")).doubleValue()
                <= cpu + 0.2, "user and system beyond the whole: " + first);
        // --watch: a new table every S seconds until stopped.
        Process watch = Client.startReading(pid, "top", "--seconds", "1", "--count", "1", "--watch");
        java.io.BufferedReader out = new java.io.BufferedReader(new java.io.InputStreamReader(watch.getInputStream()));
        int tables = 0;
        long end = System.nanoTime() + 60_000_000_000L;
        for (String l; tables < 2 && System.nanoTime() < end && (l = out.readLine()) != null;) {
            if (l.startsWith("Busiest threads of VM " + pid)) tables++;
        }
        watch.destroy();
        watch.waitFor();
        r.check(tables == 2, "--watch gave " + tables + " tables");
    }

    /** The stacks under their rows, the known frames, the lock lines and the Deadlock section. */
    static void threadsText(String pid) {
        JvmRun.Result r = Client.ok(pid, "threads", "--stacks");
        List<String> lines = r.outLines();
        r.check(lines.contains("Stacks from the VM's ThreadMXBean (dumpAllThreads)"), "no stack source line");
        r.check(lines.get(under(r, lines, "spinner") + 1).trim().startsWith("at lvtest.client.IncidentApp.spinHere(IncidentApp.java:"),
                "the spinner's top frame is not spinHere");
        int m1 = under(r, lines, "monitor-deadlock-1");
        r.check(lines.get(m1 + 2).trim().matches("- waiting to lock <0x[0-9a-f]{8}> \\(a lvtest\\.client\\.IncidentApp\\$MonitorB\\)"
                                                 + " owned by \"monitor-deadlock-2\""), "no waiting-to-lock line: " + lines.get(m1 + 2));
        r.check(lines.get(m1 + 3).trim().matches("- locked <0x[0-9a-f]{8}> \\(a lvtest\\.client\\.IncidentApp\\$MonitorA\\)"),
                "no locked line: " + lines.get(m1 + 3));
        int l1 = under(r, lines, "lock-deadlock-1");
        r.check(lines.get(l1).endsWith("java.util.concurrent.locks.ReentrantLock$NonfairSync (owned by lock-deadlock-2)"),
                "the parked thread's waiting-on cell: " + lines.get(l1));
        r.check(lines.get(l1 + 2).trim().matches("- parked waiting for <0x[0-9a-f]{8}> \\(a java\\.util\\.concurrent\\.locks\\."
                                                 + "ReentrantLock\\$NonfairSync\\) owned by \"lock-deadlock-2\""),
                "no parked line: " + lines.get(l1 + 2));
        r.check(lines.subList(l1, lines.size()).contains("      Locked ownable synchronizers:"), "no synchronizers held");
        int d = lines.indexOf("Deadlock: 2 cycles, from the VM's ThreadMXBean (findDeadlockedThreads)");
        r.check(d > 0, "no Deadlock section of 2 cycles");
        String section = String.join("\n", lines.subList(d, lines.size()));
        for (String[] link : new String[][] {
                {"monitor-deadlock-1", "the monitor lvtest.client.IncidentApp$MonitorB@", "monitor-deadlock-2"},
                {"monitor-deadlock-2", "the monitor lvtest.client.IncidentApp$MonitorA@", "monitor-deadlock-1"},
                {"lock-deadlock-1", "the lock java.util.concurrent.locks.ReentrantLock$NonfairSync@", "lock-deadlock-2"},
                {"lock-deadlock-2", "the lock java.util.concurrent.locks.ReentrantLock$NonfairSync@", "lock-deadlock-1"}}) {
            r.check(section.matches("(?s).*\"" + link[0] + "\" waits for " + java.util.regex.Pattern.quote(link[1])
                                    + "[0-9a-f]+, held by \"" + link[2] + "\".*"), "no deadlock link " + String.join(" ", link));
        }
        // A frame limit: at most N frames under each row.
        List<String> two = Client.ok(pid, "threads", "--stacks=2").outLines();
        int s = two.indexOf(two.stream().filter(l -> l.startsWith("  spinner ")).findFirst().orElseThrow());
        r.check(two.get(s + 2).trim().startsWith("at ") && !two.get(s + 3).trim().startsWith("at "),
                "--stacks=2 did not give two frames: " + two.subList(s, s + 4));
    }

    /** The line index of the thread's row. */
    static int under(JvmRun.Result r, List<String> lines, String thread) {
        for (int k = 0; k < lines.size(); k++) {
            if (lines.get(k).startsWith("  " + thread + " ")) return k;
        }
        r.check(false, "no row of " + thread);
        return -1;
    }

    static void threadsJson(String pid) {
        JvmRun.Result r = Client.ok(pid, "threads", "--json", "--stacks=3");
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        Map<String, Object> parked = byName(r, Json.array(doc.get("threads")), "lock-deadlock-1");
        r.check("java.util.concurrent.locks.ReentrantLock$NonfairSync".equals(parked.get("waitingOn"))
                && "lock-deadlock-2".equals(parked.get("waitingOnOwner")), "parked thread " + parked);
        List<Object> cycles = Json.array(doc.get("deadlocks"));
        r.check(cycles.size() == 2, "deadlocks " + cycles);
        List<String> kinds = new ArrayList<>();
        for (Object o : cycles) {
            List<Object> links = Json.array(Json.object(o).get("cycle"));
            r.check(links.size() == 2, "a cycle of " + links.size());
            Map<String, Object> a = Json.object(links.get(0));
            Map<String, Object> b = Json.object(links.get(1));
            r.check(a.get("owner").equals(b.get("thread")) && b.get("owner").equals(a.get("thread")), "not a cycle: " + links);
            kinds.add((String) a.get("kind"));
        }
        r.check(kinds.contains("monitor") && kinds.contains("synchronizer"), "kinds " + kinds);
        r.check("the VM's ThreadMXBean (dumpAllThreads)".equals(doc.get("stackSource")), "stackSource " + doc.get("stackSource"));
        Map<String, Object> spinner = byName(r, Json.array(doc.get("stacks")), "spinner");
        List<Object> frames = Json.array(spinner.get("frames"));
        r.check(frames.size() <= 3 && ((String) Json.object(frames.get(0)).get("frame"))
                    .startsWith("lvtest.client.IncidentApp.spinHere(IncidentApp.java:"), "spinner frames " + frames);
    }

    static Map<String, Object> byName(JvmRun.Result r, List<Object> list, String name) {
        for (Object o : list) {
            Map<String, Object> m = Json.object(o);
            if (name.equals(m.get("name"))) return m;
        }
        r.check(false, "no " + name + " in " + list);
        return Map.of();
    }
}
