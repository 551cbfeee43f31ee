package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;
import java.lang.management.MemoryUsage;
import java.util.ArrayList;
import java.util.List;

/** Memory pools and collectors from the VM's own platform MXBeans (every VM has them). */
public final class PlatformFigures {
    private PlatformFigures() {}

    /** Every valid memory pool, in the VM's order. */
    public static List<MemoryPoolFigures> memoryPools() {
        List<MemoryPoolMXBean> beans = ManagementFactory.getMemoryPoolMXBeans();
        List<MemoryPoolFigures> out = new ArrayList<>(beans.size());
        for (MemoryPoolMXBean b : beans) {
            MemoryUsage u = b.getUsage();
            // A pool that the VM has retired answers null.
            if (u == null) continue;
            out.add(new MemoryPoolFigures(b.getName(), b.getType() == MemoryType.HEAP, u.getUsed(), u.getCommitted(), u.getMax()));
        }
        return out;
    }

    /** Every collector, in the VM's order. */
    public static List<CollectorFigures> collectors() {
        List<GarbageCollectorMXBean> beans = ManagementFactory.getGarbageCollectorMXBeans();
        List<CollectorFigures> out = new ArrayList<>(beans.size());
        for (GarbageCollectorMXBean b : beans) out.add(new CollectorFigures(b.getName(), b.getCollectionCount(), b.getCollectionTime()));
        return out;
    }
}
