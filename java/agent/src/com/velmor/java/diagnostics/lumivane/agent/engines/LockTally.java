package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.NamedCount;
import com.velmor.java.diagnostics.lumivane.agent.api.StackCount;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Adds up lock events as they arrive into one row per lock: its kind, class
 * and contention site. Memory is bounded whatever the event rate: at most
 * {@link #MAX_ROWS} rows (later locks go to one "(others)" row per kind), and
 * per row at most {@link #NAMES_KEPT} waiter and as many holder names,
 * {@link #THREADS_KEPT} thread ids, {@link #OBJECTS_KEPT} addresses and
 * {@link #STACKS_KEPT} stacks of {@link #FRAMES_KEPT} frames, and the last site
 * of at most {@link #LAST_SITES_KEPT} threads; what is beyond a cap is
 * counted, never kept. Safe for one adding thread and any readers.
 */
public final class LockTally {
    public static final int MAX_ROWS = 200;
    public static final int NAMES_KEPT = 32;
    public static final int THREADS_KEPT = 256;
    public static final int OBJECTS_KEPT = 64;
    public static final int STACKS_KEPT = 16;
    public static final int FRAMES_KEPT = 16;
    /** How many waiters, holders and stacks a report lists per row. */
    public static final int TOP = 5;
    public static final String OTHERS = ContentionEntry.OTHERS;

    /** Line numbers kept per row: the compiler may place one acquisition on neighbouring lines. */
    public static final int LINES_KEPT = 8;
    /** Threads whose last site per lock kind and class is remembered, for the events JFR recorded without a stack. */
    public static final int LAST_SITES_KEPT = 4096;

    private record Key(ContentionEntry.Kind kind, String className, String site) {}

    private record ThreadLock(ContentionEntry.Kind kind, String className, long threadId) {}

    private static final class Row {
        long events;
        long total;
        long longest;
        long lastAddress;
        final java.util.TreeSet<Integer> lines = new java.util.TreeSet<>();
        final Set<Long> objects = new HashSet<>();
        final Set<Long> threads = new HashSet<>();
        final Map<String, long[]> waiters = new HashMap<>();
        final Map<String, long[]> holders = new HashMap<>();
        final Map<List<String>, long[]> stacks = new HashMap<>();
        long otherWaiters;
        long otherHolders;
        long otherStacks;
    }

    private final Map<Key, Row> rows = new HashMap<>();
    private final Map<ThreadLock, String> lastSites = new HashMap<>();
    private long events;
    private long totalNanos;

    /**
     * One event: a thread held up for the given time at the site (null: none
     * known), the holder's name for a monitor (null: unknown) and, when stacks
     * are kept, the waiter's frames from the site down (else null).
     */
    public synchronized void add(ContentionEntry.Kind kind, String className, String site, long address, long nanos,
                                 long threadId, String waiter, String holder, List<String> stack) {
        long wait = Math.max(0, nanos);
        events++;
        totalNanos += wait;
        // JFR records an event without its stack now and then (a stack walk that failed): it goes to the
        // site where the same thread last waited on a lock of that kind and class, most likely the same.
        ThreadLock tl = new ThreadLock(kind, className, threadId);
        if (site == null) {
            site = lastSites.get(tl);
        } else if (!site.equals(lastSites.get(tl))) {
            if (lastSites.size() >= LAST_SITES_KEPT) lastSites.clear();
            lastSites.put(tl, site);
        }
        // The site's identity is its method: compiled code may attribute one synchronized block's
        // entry to a neighbouring line (lock coarsening), so lines are kept per row, not as keys.
        int line = -1;
        String method = site;
        if (site != null) {
            int colon = site.lastIndexOf(':');
            if (colon > 0 && colon < site.length() - 1 && site.substring(colon + 1).chars().allMatch(Character::isDigit)) {
                method = site.substring(0, colon);
                line = Integer.parseInt(site.substring(colon + 1));
            }
        }
        Key k = new Key(kind, className, method);
        Row r = rows.get(k);
        if (r == null) {
            if (rows.size() >= MAX_ROWS) k = new Key(kind, OTHERS, null);
            r = rows.computeIfAbsent(k, x -> new Row());
        }
        r.events++;
        r.total += wait;
        r.longest = Math.max(r.longest, wait);
        r.lastAddress = address;
        if (line > 0 && r.lines.size() < LINES_KEPT) r.lines.add(line);
        if (r.objects.size() < OBJECTS_KEPT) r.objects.add(address);
        if (r.threads.size() < THREADS_KEPT) r.threads.add(threadId);
        if (waiter != null && !count(r.waiters, waiter)) r.otherWaiters++;
        if (holder != null && !count(r.holders, holder)) r.otherHolders++;
        if (stack != null) {
            List<String> s = stack.size() > FRAMES_KEPT ? stack.subList(0, FRAMES_KEPT) : stack;
            long[] n = r.stacks.get(s);
            if (n != null) n[0]++;
            else if (r.stacks.size() < STACKS_KEPT) r.stacks.put(List.copyOf(s), new long[] {1});
            else r.otherStacks++;
        }
    }

    private static <K> boolean count(Map<K, long[]> m, K key) {
        long[] n = m.get(key);
        if (n != null) {
            n[0]++;
            return true;
        }
        if (m.size() >= NAMES_KEPT) return false;
        m.put(key, new long[] {1});
        return true;
    }

    /** Running totals of one lock kind and class over all its sites. */
    public record ClassTotal(ContentionEntry.Kind kind, String className, long events, long nanos) {}

    /**
     * The running totals by lock kind and class, all sites summed; "(others)"
     * holds the locks beyond {@link #MAX_ROWS}, so there are at most that many
     * entries and one more per kind. Costs one pass over the rows, no events.
     */
    public synchronized List<ClassTotal> byClass() {
        Map<Key, long[]> sums = new HashMap<>();
        for (Map.Entry<Key, Row> e : rows.entrySet()) {
            long[] n = sums.computeIfAbsent(new Key(e.getKey().kind(), e.getKey().className(), null), x -> new long[2]);
            n[0] += e.getValue().events;
            n[1] += e.getValue().total;
        }
        List<ClassTotal> out = new ArrayList<>(sums.size());
        for (Map.Entry<Key, long[]> e : sums.entrySet()) {
            out.add(new ClassTotal(e.getKey().kind(), e.getKey().className(), e.getValue()[0], e.getValue()[1]));
        }
        out.sort(Comparator.comparing(ClassTotal::kind).thenComparing(ClassTotal::className));
        return out;
    }

    /** Events added so far, kept or summed into "(others)". */
    public synchronized long events() { return events; }

    /** Their wait time in nanoseconds. */
    public synchronized long totalNanos() { return totalNanos; }

    /**
     * The rows: contention before waits, each by total wait (largest first),
     * "(others)" last of its part. Events without a known site join the one
     * site seen for their lock kind and class, if there is exactly one.
     */
    public synchronized List<ContentionEntry> entries() {
        Map<Key, Row> view = new HashMap<>(rows);
        Map<Key, Key> onlySite = new HashMap<>();
        for (Key k : rows.keySet()) {
            if (k.site() == null || OTHERS.equals(k.className())) continue;
            Key unsited = new Key(k.kind(), k.className(), null);
            onlySite.merge(unsited, k, (a, b) -> unsited);
        }
        for (Map.Entry<Key, Key> e : onlySite.entrySet()) {
            Row unsited = view.get(e.getKey());
            if (unsited == null || e.getValue().equals(e.getKey())) continue;
            view.put(e.getValue(), merged(view.get(e.getValue()), unsited));
            view.remove(e.getKey());
        }
        List<ContentionEntry> out = new ArrayList<>(view.size());
        for (Map.Entry<Key, Row> e : view.entrySet()) {
            Key k = e.getKey();
            Row r = e.getValue();
            String site = siteText(k.site(), r.lines);
            out.add(new ContentionEntry(k.kind(), k.className(), r.lastAddress, r.events, r.total, r.longest,
                                        r.threads.size(), site == null ? List.of() : List.of(site), site,
                                        r.objects.size(), top(r.holders, r.otherHolders), top(r.waiters, r.otherWaiters),
                                        topStacks(r)));
        }
        out.sort(Comparator.comparing((ContentionEntry c) -> !c.kind().contention())
                 .thenComparing(ContentionEntry::others)
                 .thenComparing(Comparator.comparingLong(ContentionEntry::totalWaitNanos).reversed())
                 .thenComparing(ContentionEntry::className)
                 .thenComparing(c -> c.site() == null ? "" : c.site()));
        return out;
    }

    /** "Class.method:line", or with the lines seen as "Class.method:83,84". */
    private static String siteText(String method, java.util.SortedSet<Integer> lines) {
        if (method == null || lines.isEmpty()) return method;
        StringBuilder b = new StringBuilder(method).append(':');
        String sep = "";
        for (int l : lines) {
            b.append(sep).append(l);
            sep = ",";
        }
        return b.toString();
    }

    /** A new row with both rows' figures (the caps hold: sets and maps grow only up to them). */
    private static Row merged(Row a, Row b) {
        Row m = new Row();
        for (Row r : List.of(a, b)) {
            m.events += r.events;
            m.total += r.total;
            m.longest = Math.max(m.longest, r.longest);
            for (int l : r.lines) if (m.lines.size() < LINES_KEPT) m.lines.add(l);
            for (Long o : r.objects) if (m.objects.size() < OBJECTS_KEPT) m.objects.add(o);
            for (Long t : r.threads) if (m.threads.size() < THREADS_KEPT) m.threads.add(t);
            mergeCounts(r.waiters, m.waiters);
            mergeCounts(r.holders, m.holders);
            for (Map.Entry<List<String>, long[]> e : r.stacks.entrySet()) {
                long[] n = m.stacks.get(e.getKey());
                if (n != null) n[0] += e.getValue()[0];
                else if (m.stacks.size() < STACKS_KEPT) m.stacks.put(e.getKey(), new long[] {e.getValue()[0]});
                else m.otherStacks += e.getValue()[0];
            }
            m.otherWaiters += r.otherWaiters;
            m.otherHolders += r.otherHolders;
            m.otherStacks += r.otherStacks;
        }
        m.lastAddress = a.lastAddress;
        return m;
    }

    private static void mergeCounts(Map<String, long[]> from, Map<String, long[]> into) {
        for (Map.Entry<String, long[]> e : from.entrySet()) {
            long[] n = into.get(e.getKey());
            if (n != null) n[0] += e.getValue()[0];
            else into.put(e.getKey(), new long[] {e.getValue()[0]});
        }
    }

    private static List<NamedCount> top(Map<String, long[]> m, long beyondCap) {
        List<NamedCount> all = new ArrayList<>(m.size());
        for (Map.Entry<String, long[]> e : m.entrySet()) all.add(new NamedCount(e.getKey(), e.getValue()[0]));
        all.sort(Comparator.comparingLong(NamedCount::count).reversed().thenComparing(NamedCount::name));
        List<NamedCount> out = new ArrayList<>(all.subList(0, Math.min(TOP, all.size())));
        long rest = beyondCap;
        for (int i = TOP; i < all.size(); i++) rest += all.get(i).count();
        if (rest > 0) out.add(new NamedCount(OTHERS, rest));
        return out;
    }

    private static List<StackCount> topStacks(Row r) {
        List<StackCount> all = new ArrayList<>(r.stacks.size());
        for (Map.Entry<List<String>, long[]> e : r.stacks.entrySet()) all.add(new StackCount(e.getKey(), e.getValue()[0]));
        all.sort(Comparator.comparingLong(StackCount::count).reversed()
                 .thenComparing(s -> String.join("\n", s.frames())));
        List<StackCount> out = new ArrayList<>(all.subList(0, Math.min(TOP, all.size())));
        long rest = r.otherStacks;
        for (int i = TOP; i < all.size(); i++) rest += all.get(i).count();
        if (rest > 0) out.add(new StackCount(List.of(OTHERS), rest));
        return out;
    }
}
