package lvtest.client;

import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/**
 * A 10 s `locks` at threshold 0 on a fair lock handed over as fast as eight
 * threads can: the target answers within 10.5 s of being asked (the client's
 * own "done in" line, which times the call), having read tens of thousands of
 * events a second as they came instead of parsing them after the window.
 */
public final class StandardLockDeadlineTest {
    static final Pattern DONE = Pattern.compile("done in ([0-9]+\\.[0-9]) s");

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Child c = Child.plain("lvtest.client.HandoverApp")) {
            String pid = c.pidText();
            // The first sampling also starts JDK Flight Recorder in the VM: not what is timed.
            Client.ok(pid, "locks", "--seconds", "1", "--threshold", "0", "--json");
            JvmRun.Result r = Client.ok(pid, "locks", "--seconds", "10", "--threshold", "0", "--json");
            Matcher m = DONE.matcher(r.err);
            r.check(m.find(), "no 'done in' line");
            double seconds = Double.parseDouble(m.group(1));
            Map<String, Object> doc = Json.object(Json.parse(r.out));
            long events = 0;
            for (Object o : Json.array(doc.get("contention"))) {
                Map<String, Object> e = Json.object(o);
                if ("java.util.concurrent.locks.ReentrantLock$FairSync".equals(e.get("className"))) events += Json.number(e.get("events"));
            }
            double perSecond = events / (Json.number(doc.get("intervalNanos")) / 1e9);
            System.out.printf(java.util.Locale.ROOT, "10 s window: answered in %.1f s, %.0f handover events/s read, complete %s%n",
                              seconds, perSecond, doc.get("complete"));
            r.check(perSecond >= 10_000, "the fixture made only " + perSecond + " events/s: nothing to time");
            r.check(seconds <= 10.5, "a 10 s window answered in " + seconds + " s");
            c.quit();
        }
        System.out.println("lock sampling deadline: ok");
    }
}
