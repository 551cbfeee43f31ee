package lvtest.client;

import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/**
 * A 10 s `locks` at threshold 0 on a fair lock handed over as fast as eight
 * threads can (about 100 000 events a second) answers within half a second
 * of the same window at a threshold that leaves nearly every event out: the
 * target reads the events as they come instead of parsing them after the
 * window, so the answer does not wait on the event rate. Both times are the
 * client's own "done in" line, which times the call; the baseline, measured
 * in the same run, takes out what a busy machine adds to any call.
 */
public final class StandardLockDeadlineTest {
    static final Pattern DONE = Pattern.compile("done in ([0-9]+\\.[0-9]) s");
    static final String FAIR = "java.util.concurrent.locks.ReentrantLock$FairSync";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Child c = Child.plain("lvtest.client.HandoverApp")) {
            String pid = c.pidText();
            // The first sampling also starts JDK Flight Recorder in the VM: not what is timed.
            Client.ok(pid, "locks", "--seconds", "1", "--threshold", "0", "--json");
            double few = timed(pid, "1s");
            double all = timed(pid, "0");
            System.out.printf(java.util.Locale.ROOT, "10 s window: %.1f s at threshold 0, %.1f s at threshold 1 s%n", all, few);
            JvmRun.check(all <= few + 0.5, "threshold 0 answered in " + all + " s, threshold 1 s in " + few + " s");
            c.quit();
        }
        System.out.println("lock sampling deadline: ok");
    }

    /** Seconds a 10 s window at the threshold took to answer; checks that threshold 0 did see the load. */
    static double timed(String pid, String threshold) {
        JvmRun.Result r = Client.ok(pid, "locks", "--seconds", "10", "--threshold", threshold, "--json");
        Matcher m = DONE.matcher(r.err);
        r.check(m.find(), "no 'done in' line");
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        long events = 0;
        for (Object o : Json.array(doc.get("contention"))) {
            Map<String, Object> e = Json.object(o);
            if (FAIR.equals(e.get("className"))) events += Json.number(e.get("events"));
        }
        double perSecond = events / (Json.number(doc.get("intervalNanos")) / 1e9);
        System.out.printf(java.util.Locale.ROOT, "threshold %s: %.0f handover events/s read, complete %s%n", threshold,
                          perSecond, doc.get("complete"));
        if (threshold.equals("0")) r.check(perSecond >= 10_000, "the fixture made only " + perSecond + " events/s: nothing to time");
        return Double.parseDouble(m.group(1));
    }
}
