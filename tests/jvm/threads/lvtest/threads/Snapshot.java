package lvtest.threads;

import static lvtest.JvmRun.check;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/** Java's own view of the live threads, and checks of a report against it. */
final class Snapshot {
    final Map<Thread, Thread.State> states = new HashMap<>();

    private Snapshot() {}

    static Snapshot take() {
        Snapshot s = new Snapshot();
        Set<Thread> threads = Thread.getAllStackTraces().keySet();
        for (Thread t : threads) s.states.put(t, t.getState());
        return s;
    }

    static List<ThreadRecord> named(List<ThreadRecord> report, String name) {
        List<ThreadRecord> r = new ArrayList<>();
        for (ThreadRecord t : report) if (t.name().equals(name)) r.add(t);
        return r;
    }

    static ThreadRecord only(List<ThreadRecord> report, String name) {
        List<ThreadRecord> r = named(report, name);
        check(r.size() == 1, "thread " + name + " listed " + r.size() + " times in " + report);
        return r.get(0);
    }

    /** Whether a state text can describe a thread that Java sees in state s. */
    static boolean consistent(String text, Thread.State s) {
        switch (s) {
            case NEW: return text.equals("NEW");
            case RUNNABLE:
                return text.equals("RUNNABLE") || text.equals("NATIVE") || text.equals("SUSPENDED")
                       || text.equals("INTERRUPTED");
            case BLOCKED: return text.equals("BLOCKED ON MONITOR EVENT") || text.equals("SUSPENDED");
            case WAITING:
                return text.equals("WAITING INDEFINATELY") || text.equals("OBJECT WAIT") || text.equals("PARKED")
                       || text.equals("SUSPENDED") || text.equals("INTERRUPTED");
            case TIMED_WAITING:
                return text.equals("WAITING WITH TIMEOUT") || text.equals("SLEEPING") || text.equals("OBJECT WAIT")
                       || text.equals("PARKED") || text.equals("SUSPENDED") || text.equals("INTERRUPTED");
            case TERMINATED: return text.equals("TERMINATED");
            default: return false;
        }
    }

    /**
     * Every thread alive before and after the report is listed, with its name,
     * priority and daemon flag, and, when its state held still meanwhile, a
     * state text consistent with it; nothing is listed that was alive at
     * neither moment.
     */
    static void checkAgainst(List<ThreadRecord> report, Snapshot before, Snapshot after) {
        Map<String, Integer> listed = new HashMap<>();
        for (ThreadRecord r : report) listed.merge(r.name(), 1, Integer::sum);
        Map<String, Integer> both = new HashMap<>();
        Map<String, Integer> either = new HashMap<>();
        for (Thread t : before.states.keySet()) {
            either.merge(t.getName(), 1, Integer::sum);
            if (after.states.containsKey(t)) both.merge(t.getName(), 1, Integer::sum);
        }
        for (Thread t : after.states.keySet()) {
            if (!before.states.containsKey(t)) either.merge(t.getName(), 1, Integer::sum);
        }
        for (Map.Entry<String, Integer> e : both.entrySet()) {
            check(listed.getOrDefault(e.getKey(), 0) >= e.getValue(), "thread " + e.getKey() + " missing from " + report);
        }
        for (Map.Entry<String, Integer> e : listed.entrySet()) {
            check(e.getValue() <= either.getOrDefault(e.getKey(), 0), "thread " + e.getKey() + " listed "
                  + e.getValue() + " times, alive " + either.getOrDefault(e.getKey(), 0) + " times");
        }
        for (Thread t : before.states.keySet()) {
            Thread.State s = before.states.get(t);
            if (after.states.get(t) != s || both.get(t.getName()) != 1 || listed.get(t.getName()) != 1) continue;
            ThreadRecord r = only(report, t.getName());
            check(r.priority() == t.getPriority(), t.getName() + " priority " + r.priority() + " vs " + t.getPriority());
            check(r.daemon() == t.isDaemon(), t.getName() + " daemon " + r.daemon() + " vs " + t.isDaemon());
            check(consistent(r.state(), s), t.getName() + " state text " + r.state() + " vs " + s);
        }
    }
}
