package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Adds up lock events per lock (kind, class and address) into the entries of
 * a lock report: contention before waits, each by total wait, largest first.
 */
public final class LockContention {
    /** Distinct waiting frames kept per lock; the rest only count. */
    static final int FRAMES_KEPT = 64;
    static final int TOP_FRAMES = 3;

    private record Key(ContentionEntry.Kind kind, String className, long address) {}

    private static final class Sum {
        long events;
        long total;
        long longest;
        final Set<Long> threads = new HashSet<>();
        final Map<String, Long> frames = new HashMap<>();
    }

    private final Map<Key, Sum> sums = new HashMap<>();

    /** One event: a thread held up for the given time at the frame (null: none known). */
    public void add(ContentionEntry.Kind kind, String className, long address, long nanos, long threadId, String frame) {
        Sum s = sums.computeIfAbsent(new Key(kind, className, address), k -> new Sum());
        s.events++;
        s.total += Math.max(0, nanos);
        s.longest = Math.max(s.longest, nanos);
        s.threads.add(threadId);
        if (frame != null && (s.frames.size() < FRAMES_KEPT || s.frames.containsKey(frame))) s.frames.merge(frame, 1L, Long::sum);
    }

    public List<ContentionEntry> entries() {
        List<ContentionEntry> out = new ArrayList<>(sums.size());
        for (Map.Entry<Key, Sum> e : sums.entrySet()) {
            Key k = e.getKey();
            Sum s = e.getValue();
            List<String> top = s.frames.entrySet().stream()
                .sorted(Map.Entry.<String, Long>comparingByValue().reversed().thenComparing(Map.Entry.comparingByKey()))
                .limit(TOP_FRAMES).map(Map.Entry::getKey).toList();
            out.add(new ContentionEntry(k.kind(), k.className(), k.address(), s.events, s.total, s.longest,
                                        s.threads.size(), top));
        }
        out.sort(Comparator.comparing((ContentionEntry c) -> !c.kind().contention())
                 .thenComparing(Comparator.comparingLong(ContentionEntry::totalWaitNanos).reversed())
                 .thenComparing(ContentionEntry::className).thenComparingLong(ContentionEntry::address));
        return out;
    }
}
