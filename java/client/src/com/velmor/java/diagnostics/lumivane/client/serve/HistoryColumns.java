package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * The history as columns for the page's plots: one array per series, one
 * element per sample newer than a given time, times in seconds. Rates (CPU
 * %, collections and pause per second, lock waits and their wait time per second) come from each
 * sample and the one before it; the first sample held has none (null).
 */
public final class HistoryColumns {
    private HistoryColumns() {}

    public static Map<String, Object> of(List<Sample> all, long sinceMillis) {
        List<Double> times = new ArrayList<>();
        List<Double> cpu = new ArrayList<>();
        List<Long> resident = new ArrayList<>();
        List<Long> virtual = new ArrayList<>();
        List<Double> lockWaits = new ArrayList<>();
        List<Double> lockWaitMillis = new ArrayList<>();
        Map<String, PoolColumns> pools = new LinkedHashMap<>();
        Map<String, GcColumns> gcs = new LinkedHashMap<>();
        Map<String, List<Integer>> states = new TreeMap<>();
        int n = 0;
        Sample prev = null;
        for (Sample s : all) {
            if (s.timeMillis() <= sinceMillis) {
                prev = s;
                continue;
            }
            double dt = prev == null ? 0 : (s.timeMillis() - prev.timeMillis()) / 1000.0;
            times.add(s.timeMillis() / 1000.0);
            Long c = s.process() == null ? null : s.process().cpuTimeNanos();
            Long pc = prev == null || prev.process() == null ? null : prev.process().cpuTimeNanos();
            cpu.add(c != null && pc != null && dt > 0 ? (c - pc) / 1e9 / dt * 100 : null);
            resident.add(s.process() == null ? null : s.process().physicalMemoryBytes());
            virtual.add(s.process() == null ? null : s.process().virtualMemoryBytes());
            Long lw = s.lockContentions();
            Long plw = prev == null ? null : prev.lockContentions();
            lockWaits.add(lw != null && plw != null && dt > 0 ? Math.max(0, lw - plw) / dt : null);
            Long ln = s.lockWaitNanos();
            Long pln = prev == null ? null : prev.lockWaitNanos();
            lockWaitMillis.add(ln != null && pln != null && dt > 0 ? Math.max(0, ln - pln) / 1e6 / dt : null);
            for (MemoryPoolFigures p : s.pools()) {
                pools.computeIfAbsent(p.name(), k -> new PoolColumns(p.name(), p.heap())).set(n, p);
            }
            for (CollectorFigures g : s.collectors()) {
                CollectorFigures before = prev == null ? null : find(prev.collectors(), g.name());
                gcs.computeIfAbsent(g.name(), GcColumns::new).set(n, g, before, dt);
            }
            for (String state : s.threadStates().keySet()) states.computeIfAbsent(state, k -> new ArrayList<>());
            n++;
            prev = s;
        }
        // Second pass for the thread states: a state that a sample lacks had 0 threads.
        int i = 0;
        for (Sample s : all) {
            if (s.timeMillis() <= sinceMillis) continue;
            for (Map.Entry<String, List<Integer>> e : states.entrySet()) e.getValue().add(s.threadStates().getOrDefault(e.getKey(), 0));
            i++;
        }
        List<Map<String, Object>> poolList = new ArrayList<>();
        for (PoolColumns p : pools.values()) poolList.add(p.json(n));
        List<Map<String, Object>> gcList = new ArrayList<>();
        for (GcColumns g : gcs.values()) gcList.add(g.json(n));
        Map<String, Object> out = new LinkedHashMap<>();
        out.put("samples", i);
        out.put("times", times);
        out.put("cpuPercent", cpu);
        out.put("residentBytes", resident);
        out.put("virtualBytes", virtual);
        out.put("pools", poolList);
        out.put("collectors", gcList);
        out.put("threadStates", states);
        out.put("lockWaitsPerSecond", lockWaits);
        out.put("lockWaitMillisPerSecond", lockWaitMillis);
        return out;
    }

    private static CollectorFigures find(List<CollectorFigures> list, String name) {
        for (CollectorFigures c : list) if (c.name().equals(name)) return c;
        return null;
    }

    /** A column filled up to index n with nulls. */
    private static <T> void put(List<T> col, int n, T v) {
        while (col.size() < n) col.add(null);
        col.add(v);
    }

    private static <T> List<T> padded(List<T> col, int n) {
        while (col.size() < n) col.add(null);
        return col;
    }

    private static final class PoolColumns {
        final String name;
        final boolean heap;
        final List<Long> used = new ArrayList<>();
        final List<Long> committed = new ArrayList<>();

        PoolColumns(String name, boolean heap) {
            this.name = name;
            this.heap = heap;
        }

        void set(int n, MemoryPoolFigures p) {
            put(used, n, p.usedBytes());
            put(committed, n, p.committedBytes());
        }

        Map<String, Object> json(int n) {
            Map<String, Object> m = new LinkedHashMap<>();
            m.put("name", name);
            m.put("heap", heap);
            m.put("usedBytes", padded(used, n));
            m.put("committedBytes", padded(committed, n));
            return m;
        }
    }

    private static final class GcColumns {
        final String name;
        final List<Double> perSecond = new ArrayList<>();
        final List<Double> pauseMillisPerSecond = new ArrayList<>();

        GcColumns(String name) { this.name = name; }

        void set(int n, CollectorFigures now, CollectorFigures before, double dt) {
            boolean rate = before != null && dt > 0;
            put(perSecond, n, rate && now.collections() >= 0 && before.collections() >= 0
                              ? Math.max(0, now.collections() - before.collections()) / dt : null);
            put(pauseMillisPerSecond, n, rate && now.collectionMillis() >= 0 && before.collectionMillis() >= 0
                                         ? Math.max(0, now.collectionMillis() - before.collectionMillis()) / dt : null);
        }

        Map<String, Object> json(int n) {
            Map<String, Object> m = new LinkedHashMap<>();
            m.put("name", name);
            m.put("collectionsPerSecond", padded(perSecond, n));
            m.put("pauseMillisPerSecond", padded(pauseMillisPerSecond, n));
            return m;
        }
    }
}
