package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import com.sun.management.GarbageCollectionNotificationInfo;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryUsage;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import javax.management.ListenerNotFoundException;
import javax.management.Notification;
import javax.management.NotificationEmitter;
import javax.management.NotificationListener;
import javax.management.openmbean.CompositeData;

/**
 * Bytes allocated in each memory pool, as the Java client counts them for
 * jvm_memory_pool_allocated_bytes_total: at every collection, what a pool
 * grew by since the previous collection left it (its usage before this
 * collection less its usage after the last one). Only collections count, so
 * the figure moves after each GC, not continuously. Listens to the
 * collectors' notifications from the endpoint's start until it stops.
 */
public final class PoolAllocation implements NotificationListener, AutoCloseable {
    private final Map<String, long[]> pools = new TreeMap<>();
    private final List<NotificationEmitter> emitters = new ArrayList<>();
    private final double startedSeconds = System.currentTimeMillis() / 1e3;

    private PoolAllocation() {}

    /** Listening from now on; null on a VM without the JDK's collection notifications. */
    public static PoolAllocation start() {
        if (!ModuleLayer.boot().findModule("jdk.management").isPresent()) return null;
        PoolAllocation a = new PoolAllocation();
        // Every collected pool from the start, at 0 and at its usage now: the first collection counts what grew since.
        for (java.lang.management.MemoryPoolMXBean p : ManagementFactory.getMemoryPoolMXBeans()) {
            MemoryUsage u = p.getUsage();
            if (u != null && p.getMemoryManagerNames().length > 0 && p.isCollectionUsageThresholdSupported()) {
                a.pools.put(p.getName(), new long[] {0, u.getUsed()});
            }
        }
        for (GarbageCollectorMXBean g : ManagementFactory.getGarbageCollectorMXBeans()) {
            if (g instanceof NotificationEmitter) {
                NotificationEmitter e = (NotificationEmitter) g;
                e.addNotificationListener(a, null, null);
                a.emitters.add(e);
            }
        }
        return a;
    }

    @Override public void handleNotification(Notification n, Object handback) {
        if (!GarbageCollectionNotificationInfo.GARBAGE_COLLECTION_NOTIFICATION.equals(n.getType())) return;
        GarbageCollectionNotificationInfo info = GarbageCollectionNotificationInfo.from((CompositeData) n.getUserData());
        Map<String, MemoryUsage> before = info.getGcInfo().getMemoryUsageBeforeGc();
        Map<String, MemoryUsage> after = info.getGcInfo().getMemoryUsageAfterGc();
        synchronized (pools) {
            for (Map.Entry<String, MemoryUsage> e : before.entrySet()) {
                MemoryUsage a = after.get(e.getKey());
                if (a == null) continue;
                // [0]: bytes counted so far, [1]: the usage the previous collection left.
                long[] p = pools.computeIfAbsent(e.getKey(), k -> new long[] {0, 0});
                long grown = e.getValue().getUsed() - p[1];
                if (grown > 0) p[0] += grown;
                p[1] = a.getUsed();
            }
        }
    }

    void write(MetricsWriter w) {
        String name = "jvm_memory_pool_allocated_bytes_total";
        w.family(name, "counter", "bytes", "Total bytes allocated in a given JVM memory pool. Only updated after GC, not continuously.");
        synchronized (pools) {
            for (Map.Entry<String, long[]> e : pools.entrySet()) {
                w.sample(name, e.getValue()[0], "pool", e.getKey()).created(name, startedSeconds, "pool", e.getKey());
            }
        }
    }

    @Override public void close() {
        for (NotificationEmitter e : emitters) {
            try {
                e.removeNotificationListener(this);
            } catch (ListenerNotFoundException ignored) {
                // already gone
            }
        }
        emitters.clear();
    }
}
