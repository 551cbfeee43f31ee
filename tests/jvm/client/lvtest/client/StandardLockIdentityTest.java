package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import jdk.jfr.consumer.RecordedClass;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordingFile;
import lvtest.JvmRun;

/**
 * A lock is its class and its contention site, on a standard VM: a fair
 * ReentrantLock and a monitor, each contended by eight threads while the
 * fixture forces collections, come out as exactly one row each, with as many
 * entries as a plain JFR recording of the same events holds for that class
 * and window (within 1 %); "held by" names the thread that holds a monitor
 * 50 ms at a time; a 2 s wait that began before a window and ended inside it
 * counts there with its whole length; nothing of JFR, management or the
 * agent shows.
 */
public final class StandardLockIdentityTest {
    static final String APP = "lvtest.client.LockIdentityApp";
    static final String FAIR = "java.util.concurrent.locks.ReentrantLock$FairSync";
    static final String SHARED = APP + "$Shared";
    static final String HELD = APP + "$Held";
    static final String WAITED = APP + "$Waited";
    static final List<String> EXCLUDED_PACKAGES = List.of("jdk.jfr.", "jdk.internal.jfr.", "sun.management.",
                                                          "com.sun.jmx.", "javax.management.", "sun.rmi.",
                                                          "com.velmor.java.diagnostics.lumivane.agent.");
    static final List<String> EXCLUDED_THREADS = List.of("JFR ", "Lumivane ", "lumivane-", "RMI Scheduler");

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lv-lock-identity");
        try (Child c = Child.plain(APP)) {
            String pid = c.pidText();
            // JFR's own recording of the same events at threshold 0: what the rows must add up to.
            Path settings = dir.resolve("locks.jfc");
            Files.writeString(settings, jfc());
            Path reference = dir.resolve("reference.jfr");
            Child.tool("jcmd", pid, "JFR.start", "name=lv-reference", "settings=" + settings, "disk=true").assertExit(0);

            CompletableFuture<JvmRun.Result> wide =
                CompletableFuture.supplyAsync(() -> Client.run(pid, "locks", "--seconds", "8", "--threshold", "0", "--json"));
            awaitStreams(pid, 1);
            // The wait begins while the first window runs (JFR stamps its start) and before the second one's.
            String waiting = c.ask("wait");
            JvmRun.check(waiting != null && waiting.startsWith("waiting "), "no wait: " + waiting + "\n" + c.err());
            long waitBegan = Long.parseLong(waiting.substring("waiting ".length()));
            JvmRun.Result narrow = Client.ok(pid, "locks", "--seconds", "3", "--json");
            JvmRun.Result all = wide.get();
            all.assertExit(0);
            Child.tool("jcmd", pid, "JFR.dump", "name=lv-reference", "filename=" + reference).assertExit(0);
            Child.tool("jcmd", pid, "JFR.stop", "name=lv-reference").assertExit(0);

            Map<String, Object> wideDoc = Json.object(Json.parse(all.out));
            List<Map<String, Object>> rows = rows(wideDoc);
            all.check(Boolean.TRUE.equals(wideDoc.get("complete")), "the window was not read to its end: " + wideDoc);
            long begin = Json.number(wideDoc.get("beginEpochMicros"));
            long end = Json.number(wideDoc.get("endEpochMicros"));
            long[] excludedInReference = new long[1];
            Map<String, Long> jfrCount = referenceCounts(reference, begin, end, excludedInReference);
            for (String cls : List.of(FAIR, SHARED)) {
                List<Map<String, Object>> mine = rows.stream().filter(r -> cls.equals(r.get("className"))).toList();
                all.check(mine.size() == 1, cls + ": " + mine.size() + " rows, not one: " + mine);
                Map<String, Object> row = mine.get(0);
                long entries = Json.number(row.get("events"));
                long expected = jfrCount.getOrDefault(cls, 0L);
                all.check(expected >= 100, cls + ": the reference recording holds only " + expected + " events");
                all.check(Math.abs(entries - expected) <= expected / 100,
                          cls + ": " + entries + " entries, JFR's own recording " + expected);
                all.check(((String) row.get("site")).startsWith(APP + "."), cls + " site " + row.get("site"));
                all.check(Json.number(row.get("threads")) == LockIdentityApp.CONTENDERS, cls + " threads " + row.get("threads"));
                System.out.println(cls + ": " + entries + " entries (JFR " + expected + "), " + row.get("objects")
                                   + " object addresses in one row");
            }
            // Whether the collector moved the fair lock is its choice: more than one address here is what an
            // address-keyed report split into rows (printed above, not asserted).

            // The exclusions: nothing of JFR, management or the agent, though the reference recording has some.
            for (Map<String, Object> r : rows) {
                all.check(!excludedName((String) r.get("className")) && !excludedName((String) r.get("site")),
                          "an excluded lock: " + r);
                for (Object w : Json.array(r.get("waiters"))) {
                    String name = (String) Json.object(w).get("name");
                    all.check(EXCLUDED_THREADS.stream().noneMatch(name::startsWith), "an excluded thread: " + r);
                }
            }
            System.out.println("events of JFR, management or the agent in the reference: " + excludedInReference[0]);

            // Held by: the thread that holds the monitor 50 ms at a time (the default threshold leaves the short waits out).
            Map<String, Object> narrowDoc = Json.object(Json.parse(narrow.out));
            List<Map<String, Object>> narrowRows = rows(narrowDoc);
            Map<String, Object> held = narrowRows.stream().filter(r -> HELD.equals(r.get("className"))).findFirst()
                .orElseThrow(() -> new AssertionError("no row for " + HELD + ": " + narrow.out));
            List<Object> holders = Json.array(held.get("heldBy"));
            narrow.check(!holders.isEmpty() && "long-holder".equals(Json.object(holders.get(0)).get("name")),
                         "held by " + holders);

            // The 2 s wait began before the narrow window and ended in it: counted there whole.
            long nBegin = Json.number(narrowDoc.get("beginEpochMicros"));
            long nEnd = Json.number(narrowDoc.get("endEpochMicros"));
            narrow.check(waitBegan < nBegin && waitBegan + 2_000_000L < nEnd,
                         "the narrow window " + Instant.ofEpochSecond(0, nBegin * 1_000) + " came too late for the wait of "
                         + Instant.ofEpochSecond(0, waitBegan * 1_000));
            if (waitBegan + 2_000_000L > nBegin) {
                Map<String, Object> w = narrowRows.stream().filter(r -> WAITED.equals(r.get("className"))).findFirst()
                    .orElseThrow(() -> new AssertionError("the wait is not in the window it ended in: " + narrow.out));
                narrow.check(Json.number(w.get("events")) == 1 && Json.number(w.get("longestWaitNanos")) >= 1_950_000_000L,
                             "the wait counted as " + w);
                System.out.println("wait begun " + (nBegin - waitBegan) / 1_000 + " ms before the window: counted "
                                   + Json.number(w.get("longestWaitNanos")) / 1_000_000 + " ms");
            } else {
                throw new AssertionError("the narrow window began after the wait had ended");
            }
            c.quit();
        } finally {
            try (var files = Files.list(dir)) {
                for (Path p : files.toList()) Files.deleteIfExists(p);
            }
            Files.deleteIfExists(dir);
        }
        System.out.println("lock identity on a standard VM: ok");
    }

    static List<Map<String, Object>> rows(Map<String, Object> doc) {
        List<Map<String, Object>> out = new ArrayList<>();
        for (Object o : Json.array(doc.get("contention"))) out.add(Json.object(o));
        return out;
    }

    static boolean excludedName(String name) {
        return name != null && EXCLUDED_PACKAGES.stream().anyMatch(name::startsWith);
    }

    /** Waits until this many of the agent's lock streams run in the VM. */
    static void awaitStreams(String pid, int n) throws InterruptedException {
        for (int i = 0; i < 100; i++) {
            JvmRun.Result r = Child.tool("jcmd", pid, "JFR.check");
            if (r.out.split(StandardLocksTest.RECORDING, -1).length - 1 >= n) return;
            Thread.sleep(100);
        }
        throw new AssertionError("the agent's lock stream did not start");
    }

    /** Lock events per lock class that ended in the window, and how many of JFR, management or the agent there were. */
    static Map<String, Long> referenceCounts(Path file, long begin, long end, long[] excluded) throws Exception {
        Map<String, Long> counts = new java.util.HashMap<>();
        try (RecordingFile in = new RecordingFile(file)) {
            while (in.hasMoreEvents()) {
                RecordedEvent e = in.readEvent();
                String type = e.getEventType().getName();
                RecordedClass c = switch (type) {
                    case "jdk.JavaMonitorEnter", "jdk.JavaMonitorWait" -> e.getClass("monitorClass");
                    case "jdk.ThreadPark" -> e.getClass("parkedClass");
                    default -> null;
                };
                if (c == null) continue;
                Instant t = e.getEndTime();
                long at = t.getEpochSecond() * 1_000_000L + t.getNano() / 1_000;
                if (at < begin || at > end) continue;
                String thread = e.getThread() == null ? "" : e.getThread().getJavaName();
                if (excludedName(c.getName()) || EXCLUDED_THREADS.stream().anyMatch(thread::startsWith)) excluded[0]++;
                counts.merge(c.getName(), 1L, Long::sum);
            }
        }
        return counts;
    }

    static String jfc() {
        StringBuilder b = new StringBuilder("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration version=\"2.0\">\n");
        for (String e : List.of("jdk.JavaMonitorEnter", "jdk.JavaMonitorWait", "jdk.ThreadPark")) {
            b.append("  <event name=\"").append(e).append("\"><setting name=\"enabled\">true</setting>")
             .append("<setting name=\"stackTrace\">true</setting><setting name=\"threshold\">0 ms</setting></event>\n");
        }
        return b.append("</configuration>\n").toString();
    }
}
