package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import java.lang.management.BufferPoolMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;
import java.lang.management.MemoryUsage;
import java.util.List;

/**
 * What the platform MXBeans tell about the VM's memory, as a category tree:
 * the heap and its pools, the non-heap and its pools, the buffer pools
 * (direct, mapped) and the threads. The counters are max, committed and used
 * bytes and a count (buffers, threads); -1 where the MXBean has no figure.
 */
public final class PlatformMemory {
    public static final List<String> COUNTER_NAMES = List.of("MAX", "COMMITTED", "USED", "COUNT");
    public static final String NOTE = "the VM runs without Native Memory Tracking: start it with"
                               + " -XX:NativeMemoryTracking=summary to see every native memory category";

    private PlatformMemory() {}

    public static List<MemoryCategory> categories() {
        MemoryTree tree = new MemoryTree();
        List<MemoryPoolMXBean> pools = ManagementFactory.getMemoryPoolMXBeans();
        usage(tree, -1, "Heap", ManagementFactory.getMemoryMXBean().getHeapMemoryUsage(), pools, MemoryType.HEAP);
        usage(tree, -1, "Non-heap", ManagementFactory.getMemoryMXBean().getNonHeapMemoryUsage(), pools,
              MemoryType.NON_HEAP);
        List<BufferPoolMXBean> buffers = ManagementFactory.getPlatformMXBeans(BufferPoolMXBean.class);
        long used = 0;
        long capacity = 0;
        long count = 0;
        for (BufferPoolMXBean b : buffers) {
            used += Math.max(0, b.getMemoryUsed());
            capacity += Math.max(0, b.getTotalCapacity());
            count += Math.max(0, b.getCount());
        }
        int root = tree.add(-1, "Buffer pools", -1, used, capacity, count);
        for (BufferPoolMXBean b : buffers) tree.add(root, b.getName(), -1, b.getMemoryUsed(), b.getTotalCapacity(), b.getCount());
        tree.add(-1, "Threads", -1, -1, -1, ManagementFactory.getThreadMXBean().getThreadCount());
        return tree.categories();
    }

    private static void usage(MemoryTree tree, int parent, String name, MemoryUsage u, List<MemoryPoolMXBean> pools,
                              MemoryType type) {
        int i = tree.add(parent, name, u.getMax(), u.getCommitted(), u.getUsed(), -1);
        for (MemoryPoolMXBean p : pools) {
            if (p.getType() != type || !p.isValid()) continue;
            MemoryUsage pu = p.getUsage();
            if (pu != null) tree.add(i, p.getName(), pu.getMax(), pu.getCommitted(), pu.getUsed(), -1);
        }
    }
}
