package lvtest.client;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import lvtest.JvmRun;

/**
 * Lock contention on a standard VM, from JDK Flight Recorder: the fixture's
 * contended synchronized block and ReentrantLock come out on top with entries
 * and waits within what the fixture makes; a threshold leaves the short ones
 * out; two clients sampling at once are both answered for their own time;
 * no recording of the agent stays in the VM afterwards. Attached and with
 * -agentpath.
 */
public final class StandardLocksTest {
    static final String SYNC_CLASS = "lvtest.client.ContendedApp$SyncLock";
    static final String LOCK_CLASS = "java.util.concurrent.locks.ReentrantLock$NonfairSync";
    static final String RECORDING = "Lumivane lock sampling";

    /** One lock's figures, summed over its rows (its sites). */
    record Lock(String kind, long entries, long totalNanos, long longestNanos, long threads, List<Object> frames) {}

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Child c = Child.plain("lvtest.client.ContendedApp")) {
            String pid = c.pidText();
            // While a client samples, JFR lists the agent's recording; afterwards it does not.
            CompletableFuture<JvmRun.Result> running =
                CompletableFuture.supplyAsync(() -> Client.run(pid, "locks", "--seconds", "4", "--json"));
            CompletableFuture<JvmRun.Result> second =
                CompletableFuture.supplyAsync(() -> Client.run(pid, "locks", "--seconds", "2", "--json"));
            JvmRun.Result during = null;
            for (int i = 0; i < 40 && (during == null || !during.out.contains(RECORDING)); i++) {
                Thread.sleep(100);
                during = Child.tool("jcmd", pid, "JFR.check");
            }
            JvmRun.check(during != null && during.out.contains(RECORDING), "no recording listed while sampling:\n"
                         + (during == null ? "" : during.describe()));
            JvmRun.Result four = running.get();
            JvmRun.Result two = second.get();
            four.assertExit(0);
            two.assertExit(0);
            Map<String, Lock> longer = check(four, 4, 0);
            Map<String, Lock> shorter = check(two, 2, 0);
            // The shorter sampling ended first; the longer one went on gathering.
            for (String cls : List.of(SYNC_CLASS, LOCK_CLASS)) {
                four.check(longer.get(cls).entries() * 10 >= shorter.get(cls).entries() * 14,
                           cls + ": 4 s gave " + longer.get(cls) + ", 2 s gave " + shorter.get(cls));
            }
            JvmRun.Result after = Child.tool("jcmd", pid, "JFR.check");
            after.assertExit(0);
            after.check(!after.out.contains(RECORDING), "the agent's recording is left in the VM");

            // A threshold: only the entries and waits at least that long.
            JvmRun.Result above = Client.ok(pid, "locks", "--seconds", "2", "--threshold", "30ms", "--json");
            Map<String, Object> doc = Json.object(Json.parse(above.out));
            above.check(Json.number(doc.get("thresholdNanos")) == 30_000_000L, "threshold " + doc.get("thresholdNanos"));
            for (Object o : Json.array(doc.get("contention"))) {
                Map<String, Object> e = Json.object(o);
                long events = Json.number(e.get("events"));
                above.check(Json.number(e.get("totalWaitNanos")) >= events * 30_000_000L, "an entry below 30 ms: " + e);
            }
            JvmRun.Result bad = Client.run(pid, "locks", "--seconds", "1", "--threshold", "soon");
            bad.assertExit(2);
            bad.check(bad.errLines().contains("lumivane: --threshold takes a duration such as 0, 500us, 10ms or 1s: soon"),
                      "no message for a bad threshold");

            // The table says where the figures come from and what a standard VM cannot see.
            JvmRun.Result text = Client.ok(pid, "locks", "--seconds", "1");
            // On a loaded machine the window's last events may come too late; the answer then says so in
            // a line of its own, which is not part of the layout checked here.
            List<String> lines = text.outLines().stream()
                .filter(l -> !l.startsWith("the target could not read its last lock events in time")).toList();
            text.check(lines.get(0).startsWith("Lock contention of VM " + pid + " over 1 s: "), "heading " + lines.get(0));
            text.check(lines.get(1).equals("source: JDK Flight Recorder (jdk.JavaMonitorEnter, jdk.JavaMonitorWait,"
                                           + " jdk.ThreadPark), threshold 1.0 ms"), "source line " + lines.get(1));
            text.check(lines.get(2).equals("a standard VM sees contended acquisitions only: no uncontended acquisitions,"
                                           + " no hold times"), "limit line " + lines.get(2));
            text.check(lines.get(3).startsWith("a wait counts in the window in which it ends, with its whole duration;"),
                       "window line " + lines.get(3));
            // One row per lock and site: the class and the fixture's frame, never an address.
            text.check((lines.get(5).contains(SYNC_CLASS + " ") || lines.get(5).contains(LOCK_CLASS + " "))
                       && lines.get(5).contains("lvtest.client.ContendedApp.") && !lines.get(5).contains("@"),
                       "the fixture's locks are not on top: " + lines.get(5));
            c.quit();
        }
        try (Child c = Child.withAgent("lvtest.client.ContendedApp")) {
            check(Client.ok(c.pidText(), "locks", "--seconds", "2", "--json"), 2, 0);
            c.quit();
        }
        System.out.println("lock contention on a standard VM: ok");
    }

    /** The two fixture locks lead the contention, within the bounds the fixture sets; answers them by class. */
    static Map<String, Lock> check(JvmRun.Result r, int seconds, long threshold) {
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        r.check("JFR".equals(doc.get("source")), "source " + doc.get("source"));
        r.check(Json.number(doc.get("intervalNanos")) >= seconds * 1_000_000_000L, "interval " + doc.get("intervalNanos"));
        List<String> order = new ArrayList<>();
        Map<String, Lock> byClass = new java.util.LinkedHashMap<>();
        for (Object o : Json.array(doc.get("contention"))) {
            Map<String, Object> e = Json.object(o);
            String cls = (String) e.get("className");
            if (!order.contains(cls)) order.add(cls);
            Lock prev = byClass.get(cls);
            Lock add = new Lock((String) e.get("kind"), Json.number(e.get("events")), Json.number(e.get("totalWaitNanos")),
                                Json.number(e.get("longestWaitNanos")), Json.number(e.get("threads")),
                                Json.array(e.get("topFrames")));
            byClass.put(cls, prev == null ? add : new Lock(prev.kind(), prev.entries() + add.entries(),
                                                          prev.totalNanos() + add.totalNanos(),
                                                          Math.max(prev.longestNanos(), add.longestNanos()),
                                                          Math.max(prev.threads(), add.threads()), prev.frames()));
        }
        r.check(order.size() >= 2 && List.of(order.get(0), order.get(1)).containsAll(List.of(SYNC_CLASS, LOCK_CLASS)),
                "the fixture's locks are not the top two: " + order);
        long cycles = seconds * 1000L / (ContendedApp.HOLD_MILLIS + ContendedApp.REST_MILLIS);
        long maxCycles = seconds * 1000L / ContendedApp.HOLD_MILLIS + 1;
        for (String cls : List.of(SYNC_CLASS, LOCK_CLASS)) {
            Lock l = byClass.get(cls);
            r.check(l.kind().equals(cls.equals(SYNC_CLASS) ? "MONITOR_ENTER" : "LOCK_PARK"), cls + " kind " + l.kind());
            // Each contender waits about once per cycle; a park may repeat after a lost race.
            r.check(l.entries() >= cycles * ContendedApp.CONTENDERS / 2 && l.entries() <= maxCycles * 5 * 4,
                    cls + " entries " + l.entries() + " outside [" + cycles * 2 + ", " + maxCycles * 20 + "]");
            // Four contenders blocked for most of the time, never much longer than one hold.
            r.check(l.totalNanos() >= seconds * 1_000_000_000L && l.totalNanos() <= (seconds + 1) * 5 * 1_000_000_000L,
                    cls + " total wait " + l.totalNanos());
            r.check(l.longestNanos() >= 20_000_000L && l.longestNanos() <= 1_000_000_000L, cls + " longest " + l.longestNanos());
            r.check(l.threads() >= ContendedApp.CONTENDERS && l.threads() <= ContendedApp.CONTENDERS + 1, cls + " threads " + l.threads());
            r.check(!l.frames().isEmpty() && ((String) l.frames().get(0)).startsWith("lvtest.client.ContendedApp."),
                    cls + " frames " + l.frames());
        }
        return byClass;
    }
}
