package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.NamedCount;
import com.velmor.java.diagnostics.lumivane.agent.api.StackCount;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Lock rows by class and contention site, never by address, in bounded memory; the exclusions. */
class LockTallyTest {
    static final ContentionEntry.Kind ENTER = ContentionEntry.Kind.MONITOR_ENTER;
    static final ContentionEntry.Kind PARK = ContentionEntry.Kind.LOCK_PARK;
    static final ContentionEntry.Kind WAIT = ContentionEntry.Kind.MONITOR_WAIT;

    @Test
    void oneRowPerClassAndSiteWhateverTheAddress() {
        LockTally t = new LockTally();
        // One fair lock that the collector moved (two addresses), one monitor whose address was recycled for another class.
        t.add(PARK, "L", "a.B.m:3", 0x10, 100, 1, "w1", null, null);
        t.add(PARK, "L", "a.B.m:3", 0x20, 300, 2, "w2", null, null);
        t.add(ENTER, "M", "a.C.n:4", 0x20, 50, 2, "w2", "h", null);
        t.add(ENTER, "M", "a.C.o:9", 0x20, 70, 3, "w3", "h", null);
        t.add(WAIT, "W", "a.D.w:1", 0x30, 9_000, 1, "w1", null, null);
        List<ContentionEntry> e = t.entries();
        assertEquals(List.of("L a.B.m:3 2 400 300 2 2", "M a.C.o:9 1 70 70 1 1", "M a.C.n:4 1 50 50 1 1",
                             "W a.D.w:1 1 9000 9000 1 1"),
                     e.stream().map(c -> c.className() + " " + c.site() + " " + c.events() + " " + c.totalWaitNanos() + " "
                                         + c.longestWaitNanos() + " " + c.threads() + " " + c.objects()).toList());
        assertEquals(List.of("a.B.m:3"), e.get(0).topFrames());
        assertEquals(5, t.events());
        assertEquals(9_520, t.totalNanos());
    }

    @Test
    void anEventWithoutAStackGoesToTheSiteItsThreadLastWaitedAt() {
        LockTally t = new LockTally();
        t.add(ENTER, "M", "a.C.n:4", 1, 10, 7, "w7", null, null);
        t.add(ENTER, "M", "a.C.o:9", 1, 10, 8, "w8", null, null);
        t.add(ENTER, "M", null, 1, 10, 7, "w7", null, null);
        t.add(ENTER, "M", null, 1, 10, 8, "w8", null, null);
        // A thread never seen with a stack on a lock of two sites: a row without a site.
        t.add(ENTER, "M", null, 1, 10, 9, "w9", null, null);
        // A lock of one site: the events without a stack join it, whoever waited.
        t.add(PARK, "L", null, 1, 10, 5, "w5", null, null);
        t.add(PARK, "L", "a.D.p:2", 1, 30, 6, "w6", null, null);
        assertEquals(List.of("LOCK_PARK a.D.p:2 2 40 2", "MONITOR_ENTER a.C.n:4 2 20 1", "MONITOR_ENTER a.C.o:9 2 20 1",
                             "MONITOR_ENTER null 1 10 1"),
                     t.entries().stream().map(c -> c.kind() + " " + c.site() + " " + c.events() + " " + c.totalWaitNanos()
                                                   + " " + c.threads()).sorted().toList());
    }

    @Test
    void oneSiteIsItsMethodWithTheLinesSeen() {
        LockTally t = new LockTally();
        // Compiled code placed one synchronized block's entry on two lines.
        t.add(ENTER, "M", "a.C.n:84", 1, 10, 7, "w7", null, null);
        t.add(ENTER, "M", "a.C.n:83", 1, 10, 8, "w8", null, null);
        t.add(ENTER, "M", "a.C.n:83", 1, 10, 8, "w8", null, null);
        t.add(ENTER, "M", "a.C.o", 1, 10, 8, "w8", null, null);
        assertEquals(List.of("a.C.n:83,84 3", "a.C.o 1"),
                     t.entries().stream().map(c -> c.site() + " " + c.events()).sorted().toList());
    }

    @Test
    void waitersAndHoldersTopFiveWithTheRestSummed() {
        LockTally t = new LockTally();
        for (int w = 0; w < 8; w++) {
            for (int n = 0; n <= w; n++) t.add(ENTER, "M", "s", 1, 10, w, "waiter-" + w, "holder-" + (w % 2), null);
        }
        ContentionEntry e = t.entries().get(0);
        assertEquals(List.of(new NamedCount("waiter-7", 8), new NamedCount("waiter-6", 7), new NamedCount("waiter-5", 6),
                             new NamedCount("waiter-4", 5), new NamedCount("waiter-3", 4), new NamedCount("(others)", 6)),
                     e.waiters());
        assertEquals(List.of(new NamedCount("holder-1", 20), new NamedCount("holder-0", 16)), e.heldBy());
        assertEquals(8, e.threads());
    }

    @Test
    void byClassSumsTheSitesOfAClassAndKeepsTheOthersRow() {
        LockTally t = new LockTally();
        assertEquals(List.of(), t.byClass());
        t.add(ENTER, "M", "a.C.n:4", 0x20, 50, 2, "w2", "h", null);
        t.add(ENTER, "M", "a.C.o:9", 0x28, 70, 3, "w3", "h", null);
        t.add(ENTER, "M", null, 0x28, 5, 4, "w4", "h", null);
        t.add(PARK, "M", "a.C.p:1", 0x30, 11, 3, "w3", null, null);
        for (int i = 0; i < LockTally.MAX_ROWS; i++) t.add(WAIT, "W" + i, "a.D.w:1", i, 1, 1, "w1", null, null);
        List<LockTally.ClassTotal> c = t.byClass();
        // Three monitor entries of M over three sites (one unknown) are one class; the same class parked is another.
        assertEquals(new LockTally.ClassTotal(ENTER, "M", 3, 125), c.get(0));
        assertEquals(new LockTally.ClassTotal(PARK, "M", 1, 11), c.get(1));
        // The four classes beyond the cap, in one row.
        assertEquals(List.of(new LockTally.ClassTotal(WAIT, LockTally.OTHERS, 4, 4)),
                     c.stream().filter(x -> x.className().equals(LockTally.OTHERS)).toList());
        assertEquals(2 + LockTally.MAX_ROWS - 4 + 1, c.size());
        assertEquals(t.events(), c.stream().mapToLong(LockTally.ClassTotal::events).sum());
        assertEquals(t.totalNanos(), c.stream().mapToLong(LockTally.ClassTotal::nanos).sum());
    }

    @Test
    void rowsBeyondTheCapGoToOthersAndNothingIsLost() {
        LockTally t = new LockTally();
        int extra = 7;
        for (int i = 0; i < LockTally.MAX_ROWS + extra; i++) t.add(PARK, "L", "site-" + i, i, 1_000 + i, 1, "w", null, null);
        // A known row keeps counting after the cap is reached.
        t.add(PARK, "L", "site-0", 0, 5, 1, "w", null, null);
        List<ContentionEntry> e = t.entries();
        assertEquals(LockTally.MAX_ROWS + 1, e.size());
        ContentionEntry others = e.get(e.size() - 1);
        assertTrue(others.others(), others.toString());
        assertEquals(extra, others.events());
        assertEquals(LockTally.MAX_ROWS + extra + 1, e.stream().mapToLong(ContentionEntry::events).sum());
        assertEquals(2, e.stream().filter(c -> "site-0".equals(c.site())).findFirst().orElseThrow().events());
    }

    @Test
    void perRowSetsAreCapped() {
        LockTally t = new LockTally();
        for (int i = 0; i < 1_000; i++) {
            t.add(ENTER, "M", "s", i, 1, i, "w" + i, "h" + i, List.of("s", "caller-" + i));
        }
        ContentionEntry e = t.entries().get(0);
        assertEquals(LockTally.OBJECTS_KEPT, e.objects());
        assertEquals(LockTally.THREADS_KEPT, e.threads());
        assertEquals(LockTally.TOP + 1, e.waiters().size());
        assertEquals(1_000, e.waiters().stream().mapToLong(NamedCount::count).sum());
        assertEquals(1_000, e.stacks().stream().mapToLong(StackCount::count).sum());
        assertEquals(LockTally.TOP + 1, e.stacks().size());
    }

    @Test
    void stacksMergedByTheirFramesCutToTheKeptDepth() {
        LockTally t = new LockTally();
        List<String> deep = new ArrayList<>();
        for (int i = 0; i < LockTally.FRAMES_KEPT + 5; i++) deep.add("f" + i);
        t.add(PARK, "L", "f0", 1, 1, 1, "a", null, deep);
        t.add(PARK, "L", "f0", 1, 1, 2, "b", null, new ArrayList<>(deep.subList(0, LockTally.FRAMES_KEPT + 1)));
        t.add(PARK, "L", "f0", 1, 1, 3, "c", null, List.of("f0", "other"));
        List<StackCount> s = t.entries().get(0).stacks();
        assertEquals(2, s.size());
        assertEquals(2, s.get(0).count());
        assertEquals(deep.subList(0, LockTally.FRAMES_KEPT), s.get(0).frames());
        assertEquals(List.of("f0", "other"), s.get(1).frames());
    }

    @Test
    void theObservationsOwnLocksAndThreadsAreLeftOut() {
        Object[][] cases = {
            {"jdk.jfr.internal.PlatformRecorder", "app.A.m:1", "main", true},
            {"java.lang.Object", "jdk.jfr.internal.consumer.EventDirectoryStream.process:3", "main", true},
            {"java.lang.Object", "app.A.m:1", "JFR Periodic Tasks", true},
            {"java.lang.Object", "app.A.m:1", "JFR Event Stream 1", true},
            {"javax.management.MBeanServerDelegate", "app.A.m:1", "main", true},
            {"java.lang.Object", "sun.management.MemoryImpl.gc:5", "main", true},
            {"java.lang.Object", "com.sun.jmx.mbeanserver.Repository.addMBean:2", "RMI TCP Connection(2)-127.0.0.1", true},
            {"java.lang.Object", "app.A.m:1", "RMI Scheduler(0)", true},
            {"com.velmor.java.diagnostics.lumivane.agent.api.LockTally", "app.A.m:1", "main", true},
            {"java.lang.Object", "app.A.m:1", "Lumivane channel call", true},
            {"java.lang.Object", "app.A.m:1", "lumivane-metrics", true},
            // The application's own, also in an RMI connection thread and in the sample workload's package.
            {"java.lang.Object", "app.A.m:1", "RMI TCP Connection(2)-127.0.0.1", false},
            {"com.velmor.java.diagnostics.lumivane.sample.Ledger", "com.velmor.java.diagnostics.lumivane.sample.Ledger.post:7",
             "lv-ledger", false},
            {"java.util.concurrent.locks.ReentrantLock$FairSync", "app.A.m:1", "worker-1", false},
            {"java.lang.Object", null, null, false},
        };
        for (Object[] c : cases) {
            assertEquals(c[3], LockExclusions.excluded((String) c[0], (String) c[1], (String) c[2]), java.util.Arrays.toString(c));
        }
    }
}
