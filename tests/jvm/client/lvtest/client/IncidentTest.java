package lvtest.client;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * The first look at a stuck or busy standard VM (IncidentApp), attached and
 * with -agentpath: every thread's stack with jstack's lock lines, what each
 * parked thread waits for and who holds it, both deadlock cycles with the
 * right names, each of two threads of one name under its own row; with the
 * library's rows (threads=native, escape analysis off), the stacks under the
 * rows of their names; and, as the control, no Deadlock section on a VM
 * without one.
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
        try (Child c = Child.withAgentOptions(APP, "contended=on,threads=native", "-XX:-DoEscapeAnalysis")) {
            JvmRun.Result r = Client.ok(c.pidText(), "threads", "--stacks");
            List<String> lines = r.outLines();
            r.check(lines.get(0).endsWith(", from the agent's native thread report"), "not the library's rows: " + lines.get(0));
            r.check(lines.get(under(r, lines, "spinner") + 1).trim().startsWith("at lvtest.client.IncidentApp.spinHere("),
                    "the spinner's top frame is not spinHere");
            int m1 = under(r, lines, "monitor-deadlock-1");
            r.check(lines.get(m1 + 2).trim().startsWith("- waiting to lock "), "no waiting-to-lock line: " + lines.get(m1 + 2));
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
        // The ownable synchronizers are a heap walk inside the pause: not asked by default, the lock cycle found without.
        r.check(lines.stream().noneMatch(l -> l.contains("Locked ownable synchronizers:")), "synchronizers without asking");
        synchronizers(pid);
        twins(r, lines);
        // The cycles of the one dump under the stacks; plain threads asks findDeadlockedThreads: the same cycles.
        int d = lines.indexOf("Deadlock: 2 cycles, from the VM's ThreadMXBean (dumpAllThreads)");
        r.check(d > 0, "no Deadlock section of 2 cycles");
        deadlockLinks(r, String.join("\n", lines.subList(d, lines.size())));
        List<String> plain = Client.ok(pid, "threads").outLines();
        int p = plain.indexOf("Deadlock: 2 cycles, from the VM's ThreadMXBean (findDeadlockedThreads)");
        r.check(p > 0, "no Deadlock section of 2 cycles in plain threads");
        deadlockLinks(r, String.join("\n", plain.subList(p, plain.size())));
        // A frame limit: at most N frames under each row.
        List<String> two = Client.ok(pid, "threads", "--stacks=2").outLines();
        int s = two.indexOf(two.stream().filter(l -> l.startsWith("  spinner ")).findFirst().orElseThrow());
        r.check(two.get(s + 2).trim().startsWith("at ") && !two.get(s + 3).trim().startsWith("at "),
                "--stacks=2 did not give two frames: " + two.subList(s, s + 4));
    }

    /**
     * --synchronizers: the ReentrantLock each lock-deadlock thread holds under
     * its stack, as jstack -l writes it, "None" for a thread holding none;
     * without --stacks the line is refused before any attach.
     */
    static void synchronizers(String pid) {
        JvmRun.Result r = Client.ok(pid, "threads", "--stacks", "--synchronizers");
        List<String> lines = r.outLines();
        for (String t : List.of("lock-deadlock-1", "lock-deadlock-2")) {
            List<String> stack = stackUnder(lines, under(r, lines, t));
            int h = stack.indexOf("      Locked ownable synchronizers:");
            r.check(h > 0 && h + 1 < stack.size()
                    && stack.get(h + 1).matches("        - <0x[0-9a-f]{8}> \\(a java\\.util\\.concurrent\\.locks\\."
                                                + "ReentrantLock\\$NonfairSync\\)"), "the synchronizers of " + t + ": " + stack);
        }
        List<String> spinner = stackUnder(lines, under(r, lines, "spinner"));
        r.check(spinner.subList(spinner.size() - 2, spinner.size())
                    .equals(List.of("      Locked ownable synchronizers:", "        - None")), "spinner " + spinner);
        r.check(lines.indexOf("Deadlock: 2 cycles, from the VM's ThreadMXBean (dumpAllThreads)") > 0, "no cycles with --synchronizers");
        Map<String, Object> asked = Json.object(Json.parse(Client.ok(pid, "threads", "--json", "--stacks", "--synchronizers").out));
        r.check(Boolean.TRUE.equals(asked.get("synchronizersAsked")), "synchronizersAsked " + asked.get("synchronizersAsked"));
        r.check(Json.array(byName(r, Json.array(asked.get("stacks")), "lock-deadlock-1").get("lockedSynchronizers")).size() == 1,
                "lock-deadlock-1's synchronizers in --json");
        r.check(Json.array(byName(r, Json.array(asked.get("stacks")), "spinner").get("lockedSynchronizers")).isEmpty(),
                "the spinner's synchronizers in --json");
        for (String[] line : new String[][] {{pid, "threads", "--synchronizers"}, {pid, "threads", "--json", "--synchronizers"}}) {
            JvmRun.Result refused = Client.fails(2, "--synchronizers applies only with --stacks", line);
            refused.check(refused.errLines().stream().anyMatch(l -> l.startsWith("lumivane: usage: lumivane PID threads ")),
                          "no usage line: " + refused.err);
        }
    }

    /** The lines under a row: its stack. */
    static List<String> stackUnder(List<String> lines, int row) {
        int end = row + 1;
        while (end < lines.size() && lines.get(end).startsWith("      ")) end++;
        return lines.subList(row + 1, end);
    }

    /**
     * Two threads named "twin", asleep in twinA and twinB with a TwinLockA and
     * a TwinLockB held: each row (its monitor, its priority) over its own stack.
     */
    static void twins(JvmRun.Result r, List<String> lines) {
        int rows = 0;
        for (int k = 0; k < lines.size(); k++) {
            if (!lines.get(k).startsWith("  twin ")) continue;
            rows++;
            String row = lines.get(k);
            String mine = row.contains("IncidentApp$TwinLockA") ? "A" : "B";
            String other = mine.equals("A") ? "B" : "A";
            r.check(row.contains("IncidentApp$TwinLock" + mine) && !row.contains("TwinLock" + other)
                    && row.matches("  twin +" + (mine.equals("A") ? 3 : 7) + " .*"), "twin row " + row);
            StringBuilder stack = new StringBuilder();
            for (int j = k + 1; j < lines.size() && lines.get(j).startsWith("      "); j++) stack.append(lines.get(j)).append('\n');
            r.check(stack.toString().contains("at lvtest.client.IncidentApp.twin" + mine + "(")
                    && stack.toString().matches("(?s).*- locked <0x[0-9a-f]{8}> \\(a lvtest\\.client\\.IncidentApp\\$TwinLock" + mine
                                                + "\\).*")
                    && !stack.toString().contains("twin" + other + "(") && !stack.toString().contains("TwinLock" + other),
                    "the stack under twin row " + row + ":\n" + stack);
        }
        r.check(rows == 2, rows + " twin rows");
    }

    static void deadlockLinks(JvmRun.Result r, String section) {
        for (String[] link : new String[][] {
                {"monitor-deadlock-1", "the monitor lvtest.client.IncidentApp$MonitorB@", "monitor-deadlock-2"},
                {"monitor-deadlock-2", "the monitor lvtest.client.IncidentApp$MonitorA@", "monitor-deadlock-1"},
                {"lock-deadlock-1", "the lock java.util.concurrent.locks.ReentrantLock$NonfairSync@", "lock-deadlock-2"},
                {"lock-deadlock-2", "the lock java.util.concurrent.locks.ReentrantLock$NonfairSync@", "lock-deadlock-1"}}) {
            r.check(section.matches("(?s).*\"" + link[0] + "\" waits for " + java.util.regex.Pattern.quote(link[1])
                                    + "[0-9a-f]+, held by \"" + link[2] + "\".*"), "no deadlock link " + String.join(" ", link));
        }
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
        r.check("the VM's ThreadMXBean (dumpAllThreads)".equals(doc.get("deadlockSource")), "deadlockSource " + doc.get("deadlockSource"));
        // Not asked: said so, and no empty list that would read as "none held".
        r.check(Boolean.FALSE.equals(doc.get("synchronizersAsked")), "synchronizersAsked " + doc.get("synchronizersAsked"));
        r.check(Json.array(doc.get("stacks")).stream().allMatch(o -> Json.object(o).containsKey("lockedSynchronizers")
                                                                     && Json.object(o).get("lockedSynchronizers") == null),
                "lockedSynchronizers given without asking");
        Map<String, Object> spinner = byName(r, Json.array(doc.get("stacks")), "spinner");
        List<Object> frames = Json.array(spinner.get("frames"));
        r.check(frames.size() <= 3 && ((String) frames.get(0)).startsWith("lvtest.client.IncidentApp.spinHere(IncidentApp.java:"),
                "spinner frames " + frames);
        // The lock lines by frame: waiting to lock under the top frame, the monitor held further down.
        List<Object> locks = Json.array(byName(r, Json.array(doc.get("stacks")), "monitor-deadlock-1").get("locks"));
        r.check(locks.size() == 2 && Json.object(locks.get(0)).get("frame").equals(0L)
                && ((String) Json.object(locks.get(0)).get("text")).startsWith("- waiting to lock ")
                && ((String) Json.object(locks.get(1)).get("text")).startsWith("- locked "), "locks " + locks);
        // Each twin row and its stack share an id; each stack is its own thread's (every frame: the twin's method is under sleep's).
        doc = Json.object(Json.parse(Client.ok(pid, "threads", "--json", "--stacks").out));
        Map<Object, Object> rowMonitor = new java.util.HashMap<>();
        for (Object o : Json.array(doc.get("threads"))) {
            Map<String, Object> t = Json.object(o);
            if ("twin".equals(t.get("name"))) rowMonitor.put(t.get("id"), t.get("ownedMonitors"));
        }
        int twins = 0;
        for (Object o : Json.array(doc.get("stacks"))) {
            Map<String, Object> st = Json.object(o);
            if (!"twin".equals(st.get("name"))) continue;
            twins++;
            String top = String.valueOf(Json.array(st.get("frames")));
            String mine = top.contains("IncidentApp.twinA(") ? "A" : "B";
            r.check(String.valueOf(rowMonitor.get(st.get("id"))).contains("IncidentApp$TwinLock" + mine),
                    "twin stack " + st.get("id") + " in twin" + mine + ", its row owns " + rowMonitor.get(st.get("id")));
        }
        r.check(twins == 2 && rowMonitor.size() == 2, "twins " + twins + ", rows " + rowMonitor);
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
