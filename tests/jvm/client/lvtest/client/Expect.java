package lvtest.client;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.BooleanSupplier;
import lvtest.JvmRun;

/** Checks of the client's output against what the sample is known to hold. */
final class Expect {
    private Expect() {}

    static final String LEDGER = Sample.PACKAGE + "Ledger";
    static final String MAILBOX = Sample.PACKAGE + "Mailbox";

    /** The JSON thread listing: the sample's named threads in their known states and monitors. */
    static void sampleThreads(JvmRun.Result r, String source) {
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        r.check(source.equals(doc.get("source")), "source " + doc.get("source") + ", expected " + source);
        List<Object> threads = Json.array(doc.get("threads"));
        // The waiter waits on the Mailbox in Object.wait; it is blocked on nothing. The parker's
        // blocker is the Mailbox too, which no thread owns.
        thread(r, threads, "lv-sleeper", "SLEEPING", List.of(), null, null);
        thread(r, threads, "lv-waiter", "OBJECT WAIT", List.of(), null, MAILBOX);
        thread(r, threads, "lv-parker", "PARKED", List.of(), null, MAILBOX);
        r.check(find(threads, "lv-parker").get("waitingOnOwner") == null, "an owner of the parker's blocker");
        thread(r, threads, "lv-ledger-holder", "SLEEPING", List.of(LEDGER), null, null);
        thread(r, threads, "lv-ledger-blocked", "BLOCKED ON MONITOR EVENT", List.of(), LEDGER, null);
        for (int w = 1; w <= 3; w++) r.check(find(threads, "lv-worker-" + w) != null, "no lv-worker-" + w);
        Map<String, Object> main = find(threads, "main");
        r.check(main != null && Boolean.FALSE.equals(main.get("daemon")), "main missing or a daemon");
    }

    private static void thread(JvmRun.Result r, List<Object> threads, String name, String state, List<String> owned,
                               String contended, String waitingOn) {
        Map<String, Object> t = find(threads, name);
        r.check(t != null, "no thread " + name);
        r.check(state.equals(t.get("state")), name + " state " + t.get("state") + ", expected " + state);
        r.check(owned.equals(t.get("ownedMonitors")), name + " owns " + t.get("ownedMonitors") + ", expected " + owned);
        r.check(java.util.Objects.equals(contended, t.get("contendedMonitor")),
                name + " contends for " + t.get("contendedMonitor") + ", expected " + contended);
        r.check(java.util.Objects.equals(waitingOn, t.get("waitingOn")),
                name + " waits on " + t.get("waitingOn") + ", expected " + waitingOn);
        r.check(Boolean.TRUE.equals(t.get("daemon")) && Json.number(t.get("priority")) == 5, name + " not a daemon of priority 5");
    }

    static Map<String, Object> find(List<Object> threads, String name) {
        for (Object o : threads) {
            Map<String, Object> t = Json.object(o);
            if (name.equals(t.get("name"))) return t;
        }
        return null;
    }

    /** The text listing: each named thread under its state's heading; the source said. */
    static void sampleThreadsText(JvmRun.Result r, String sourceWords) {
        List<String> lines = r.outLines();
        r.check(lines.get(0).contains(sourceWords), "source not named in: " + lines.get(0));
        r.check("SLEEPING".equals(groupOf(lines, "lv-sleeper")), "lv-sleeper not under SLEEPING");
        r.check("OBJECT WAIT".equals(groupOf(lines, "lv-waiter")), "lv-waiter not under OBJECT WAIT");
        r.check("PARKED".equals(groupOf(lines, "lv-parker")), "lv-parker not under PARKED");
        r.check("BLOCKED ON MONITOR EVENT".equals(groupOf(lines, "lv-ledger-blocked")), "lv-ledger-blocked not under BLOCKED");
        String holder = row(lines, "lv-ledger-holder");
        r.check(holder != null && holder.contains(LEDGER), "holder row does not show the Ledger: " + holder);
        String header = lines.stream().filter(l -> l.startsWith("  NAME ")).findFirst().orElse("");
        int waitingColumn = header.indexOf("WAITING ON");
        int blockedColumn = header.indexOf("BLOCKED ON");
        String waiter = row(lines, "lv-waiter");
        r.check(waitingColumn > 0 && waiter != null && waiter.indexOf(MAILBOX) == waitingColumn,
                "the waiter's row does not show the Mailbox under WAITING ON: " + waiter);
        String blocked = row(lines, "lv-ledger-blocked");
        r.check(blockedColumn > 0 && blocked != null && blocked.indexOf(LEDGER) == blockedColumn,
                "the blocked thread's row does not show the Ledger under BLOCKED ON: " + blocked);
    }

    /** The state heading ("SLEEPING (6)") above the row of the thread. */
    static String groupOf(List<String> lines, String thread) {
        String group = null;
        for (String l : lines) {
            if (!l.startsWith(" ") && l.matches(".+ \\(\\d+\\)")) group = l.substring(0, l.lastIndexOf(" ("));
            if (l.startsWith("  " + thread + " ")) return group;
        }
        return null;
    }

    static String row(List<String> lines, String thread) {
        for (String l : lines) if (l.startsWith("  " + thread + " ")) return l;
        return null;
    }

    /** The JSON histogram of all classes: the sample's classes with their known counts, sorted, totals right. */
    static void sampleHistogram(JvmRun.Result r) {
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        List<Object> classes = Json.array(doc.get("classes"));
        r.check(Json.number(doc.get("classCount")) == classes.size(), "--top 0 did not give every class");
        long bytes = 0;
        long objects = 0;
        long last = Long.MAX_VALUE;
        long orders = -1;
        long customers = -1;
        for (Object o : classes) {
            Map<String, Object> c = Json.object(o);
            long b = Json.number(c.get("bytes"));
            r.check(b <= last, "not sorted by bytes at " + c.get("className"));
            last = b;
            bytes += b;
            objects += Json.number(c.get("count"));
            if (c.get("className").equals(Sample.PACKAGE + "Order")) orders = Json.number(c.get("count"));
            if (c.get("className").equals(Sample.PACKAGE + "Customer")) customers = Json.number(c.get("count"));
        }
        r.check(orders == Sample.ORDERS, "Order objects " + orders + ", the sample holds " + Sample.ORDERS);
        r.check(customers == Sample.CUSTOMERS, "Customer objects " + customers + ", the sample holds " + Sample.CUSTOMERS);
        r.check(bytes == Json.number(doc.get("totalBytes")) && objects == Json.number(doc.get("totalObjects")),
                "totals are not the sums of the classes");
    }

    static void sampleHistogramText(JvmRun.Result r, int top) {
        List<String> lines = r.outLines();
        r.check(lines.get(0).startsWith("Class histogram of VM ") && lines.get(0).contains("top " + top + " of"),
                "histogram heading: " + lines.get(0));
        r.check(lines.get(1).startsWith("Source: "), "no source line: " + lines.get(1));
        r.check(lines.size() == top + 4, top + " rows expected");
        r.check(lines.get(lines.size() - 1).startsWith("Total: "), "no total line");
        List<String> rows = new ArrayList<>(lines.subList(3, 3 + top));
        for (int i = 0; i < rows.size(); i++) {
            r.check(rows.get(i).trim().startsWith((i + 1) + " "), "row " + (i + 1) + " not ranked: " + rows.get(i));
        }
    }

    static void sampleProcess(JvmRun.Result r) {
        Map<String, Object> doc = Json.object(Json.parse(r.out));
        long cpu = Json.number(doc.get("cpuTimeNanos"));
        long rss = Json.number(doc.get("physicalMemoryBytes"));
        long virt = Json.number(doc.get("virtualMemoryBytes"));
        r.check(cpu > 0 && rss > 1 << 20 && virt >= rss, "implausible process figures: " + doc);
        r.check(Json.number(doc.get("freePhysicalMemoryBytes")) > 0, "no free memory figure");
        // The resident split adds up to the resident set, read a moment apart
        // in a VM that keeps allocating: within a quarter and 16 MiB.
        long anon = Json.number(doc.get("residentAnonymousBytes"));
        long file = Json.number(doc.get("residentFileBytes"));
        long shmem = Json.number(doc.get("residentSharedMemoryBytes"));
        r.check(anon > 0 && file > 0 && shmem >= 0, "implausible resident split: " + doc);
        r.check(Math.abs(anon + file + shmem - rss) <= rss / 4 + (16L << 20),
                "the resident split does not add up to the resident set: " + doc);
        // The MemoryMXBean's own invariants: used <= committed <= max.
        long heapUsed = Json.number(doc.get("heapUsedBytes"));
        long heapCommitted = Json.number(doc.get("heapCommittedBytes"));
        long heapMax = Json.number(doc.get("heapMaxBytes"));
        r.check(0 < heapUsed && heapUsed <= heapCommitted && heapCommitted <= heapMax, "implausible heap figures: " + doc);
        long nonHeapUsed = Json.number(doc.get("nonHeapUsedBytes"));
        long nonHeapCommitted = Json.number(doc.get("nonHeapCommittedBytes"));
        r.check(0 < nonHeapUsed && nonHeapUsed <= nonHeapCommitted, "implausible non-heap figures: " + doc);
    }

    /** The process table: every figure on its line, named as what it is, in order, with its source. */
    static void processTable(JvmRun.Result r) {
        List<String> lines = r.outLines();
        r.check(lines.size() == 15 && lines.get(0).matches("Process figures of VM \\d+:")
                && lines.get(1).matches("  FIGURE +VALUE +EXACT  SOURCE"), "process table head");
        String size = " +[0-9.]+ (B|KiB|MiB|GiB|TiB) +[0-9,]+ bytes  ";
        String[] rows = {
            "  CPU time \\(user \\+ system\\) +[0-9.]+ (ms|s|min) +[0-9,]+ ns  getrusage",
            "  virtual size" + size + "/proc/\\d+/stat",
            "  virtual size less shared pages" + size + "/proc/\\d+/stat, statm",
            "  resident set size" + size + "/proc/\\d+/stat",
            "    anonymous \\(RssAnon\\)" + size + "/proc/\\d+/status",
            "    file-backed \\(RssFile\\)" + size + "/proc/\\d+/status",
            "    shared memory \\(RssShmem\\)" + size + "/proc/\\d+/status",
            "  heap used" + size + "MemoryMXBean",
            "  heap committed" + size + "MemoryMXBean",
            "  heap maximum" + size + "MemoryMXBean",
            "  non-heap used" + size + "MemoryMXBean",
            "  non-heap committed" + size + "MemoryMXBean",
            "  free memory of the machine \\(MemFree\\)" + size + "sysconf"};
        for (int i = 0; i < rows.length && i + 2 < lines.size(); i++) {
            r.check(lines.get(i + 2).matches(rows[i]), "process table line " + (i + 2) + " is not: " + rows[i]);
        }
    }

    /**
     * Every feature that needs a vendor extension, on a VM without any: each
     * answers, naming the standard source it came from. Leaves gc.log and
     * trace.jfr in the directory.
     */
    static void standardSources(String pid, java.nio.file.Path dir) throws java.io.IOException {
        Map<String, Object> locks = Json.object(Json.parse(Client.ok(pid, "locks", "--seconds", "1", "--json").out));
        JvmRun.check("JFR".equals(locks.get("source")), "locks source " + locks.get("source"));
        Map<String, Object> counters = Json.object(Json.parse(Client.ok(pid, "counters", "--json").out));
        JvmRun.check("PLATFORM_MXBEANS".equals(counters.get("source")) && !Json.array(counters.get("categories")).isEmpty(),
                     "counters " + counters);
        java.nio.file.Path gc = dir.resolve("gc.log");
        Map<String, Object> gcStart = Json.object(Json.parse(Client.ok(pid, "gclog", "start", gc.toString(), "--json").out));
        JvmRun.check("UNIFIED_LOGGING".equals(gcStart.get("source")), "gclog source " + gcStart);
        Client.ok(pid, "gclog", "stop");
        JvmRun.check(java.nio.file.Files.exists(gc), "no gc log");
        Map<String, Object> dump = Json.object(Json.parse(Client.ok(pid, "dumpopts", "--json").out));
        JvmRun.check("HOTSPOT_DIAGNOSTIC_MXBEAN".equals(dump.get("source"))
                     && ((String) dump.get("dumpOptions")).startsWith("HeapDumpOnOutOfMemoryError=false\n"), "dumpopts " + dump);
        Client.ok(pid, "dumpopts", "set", "HeapDumpGzipLevel=1");
        Client.ok(pid, "dumpopts", "reset");
        java.nio.file.Path trace = dir.resolve("trace.jfr");
        Map<String, Object> t = Json.object(Json.parse(Client.ok(pid, "trace", "--seconds", "1", "--out", trace.toString(),
                                                                 "--json").out));
        JvmRun.check("JFR".equals(t.get("source")) && java.nio.file.Files.size(trace) == Json.number(t.get("bytes")),
                     "trace " + t);
    }

    /** Waits (bounded) until the condition holds: a child's standard error arrives through a pipe. */
    static void eventually(BooleanSupplier cond, String what) throws InterruptedException {
        for (int i = 0; i < 100 && !cond.getAsBoolean(); i++) Thread.sleep(50);
        JvmRun.check(cond.getAsBoolean(), what);
    }
}
