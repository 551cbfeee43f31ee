package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import java.lang.management.BufferPoolMXBean;
import java.lang.management.ClassLoadingMXBean;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryMXBean;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryUsage;
import java.lang.management.RuntimeMXBean;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.util.List;
import java.util.function.LongSupplier;

/**
 * The JVM and process families under the names, types, units and labels that
 * the Prometheus Java client's JVM instrumentation gives them, so that the
 * dashboards and alerts a fleet runs for JVMs work here unchanged. Every
 * figure is one read of the VM's own platform MXBeans at the scrape; the
 * resident size comes from the agent library where it has it.
 */
public final class JvmFamilies {
    private static final boolean HAS_JDK_MANAGEMENT = ModuleLayer.boot().findModule("jdk.management").isPresent();

    private final LongSupplier residentBytes;
    private final java.util.function.Supplier<PoolAllocation> allocation;

    /** {@code residentBytes}: the process's resident size, or a negative number when unknown. */
    public JvmFamilies(LongSupplier residentBytes, java.util.function.Supplier<PoolAllocation> allocation) {
        this.residentBytes = residentBytes;
        this.allocation = allocation;
    }

    public void write(MetricsWriter w) {
        RuntimeMXBean runtime = ManagementFactory.getRuntimeMXBean();
        double started = runtime.getStartTime() / 1e3;
        process(w, started);
        memory(w);
        bufferPools(w);
        classes(w, started);
        threads(w, started);
        collectors(w, started);
        w.family("jvm_runtime_info", "info", null, "JVM runtime info")
         .sample("jvm_runtime_info", 1, "runtime", property("java.runtime.name"), "vendor", property("java.vm.vendor"),
                 "version", property("java.runtime.version"));
    }

    private void process(MetricsWriter w, double started) {
        java.lang.management.OperatingSystemMXBean os = ManagementFactory.getOperatingSystemMXBean();
        if (HAS_JDK_MANAGEMENT && os instanceof com.sun.management.OperatingSystemMXBean) {
            com.sun.management.OperatingSystemMXBean ext = (com.sun.management.OperatingSystemMXBean) os;
            long cpu = ext.getProcessCpuTime();
            if (cpu >= 0) {
                w.family("process_cpu_seconds_total", "counter", "seconds", "Total user and system CPU time spent in seconds.")
                 .sample("process_cpu_seconds_total", cpu / 1e9).created("process_cpu_seconds_total", started);
            }
        }
        w.family("process_start_time_seconds", "gauge", "seconds", "Start time of the process since unix epoch in seconds.")
         .sample("process_start_time_seconds", started);
        if (HAS_JDK_MANAGEMENT && os instanceof com.sun.management.UnixOperatingSystemMXBean) {
            com.sun.management.UnixOperatingSystemMXBean unix = (com.sun.management.UnixOperatingSystemMXBean) os;
            long open = unix.getOpenFileDescriptorCount();
            long max = unix.getMaxFileDescriptorCount();
            if (open >= 0) w.family("process_open_fds", "gauge", null, "Number of open file descriptors.").sample("process_open_fds", open);
            if (max >= 0) w.family("process_max_fds", "gauge", null, "Maximum number of open file descriptors.").sample("process_max_fds", max);
        }
        if (HAS_JDK_MANAGEMENT && os instanceof com.sun.management.OperatingSystemMXBean) {
            long virtual = ((com.sun.management.OperatingSystemMXBean) os).getCommittedVirtualMemorySize();
            if (virtual >= 0) {
                w.family("process_virtual_memory_bytes", "gauge", "bytes", "Virtual memory size in bytes.")
                 .sample("process_virtual_memory_bytes", virtual);
            }
        }
        long resident = residentBytes.getAsLong();
        if (resident >= 0) {
            w.family("process_resident_memory_bytes", "gauge", "bytes", "Resident memory size in bytes.")
             .sample("process_resident_memory_bytes", resident);
        }
    }

    private static void memory(MetricsWriter w) {
        MemoryMXBean mem = ManagementFactory.getMemoryMXBean();
        MemoryUsage heap = mem.getHeapMemoryUsage();
        MemoryUsage nonHeap = mem.getNonHeapMemoryUsage();
        String[][] areas = {{"used", "Used bytes of a given JVM memory area."}, {"committed", "Committed (bytes) of a given JVM memory area."},
                            {"max", "Max (bytes) of a given JVM memory area."}, {"init", "Initial bytes of a given JVM memory area."}};
        for (int k = 0; k < areas.length; k++) {
            String name = "jvm_memory_" + areas[k][0] + "_bytes";
            w.family(name, "gauge", "bytes", areas[k][1]).sample(name, part(heap, k), "area", "heap").sample(name, part(nonHeap, k), "area", "nonheap");
        }
        w.family("jvm_memory_objects_pending_finalization", "gauge", null, "The number of objects waiting in the finalizer queue.")
         .sample("jvm_memory_objects_pending_finalization", mem.getObjectPendingFinalizationCount());

        List<MemoryPoolMXBean> pools = ManagementFactory.getMemoryPoolMXBeans();
        MemoryUsage[] usage = new MemoryUsage[pools.size()];
        MemoryUsage[] afterGc = new MemoryUsage[pools.size()];
        for (int i = 0; i < usage.length; i++) {
            usage[i] = pools.get(i).getUsage();
            afterGc[i] = pools.get(i).getCollectionUsage();
        }
        String[][] pool = {{"used", "Used bytes of a given JVM memory pool."}, {"committed", "Committed bytes of a given JVM memory pool."},
                           {"max", "Max bytes of a given JVM memory pool."}, {"init", "Initial bytes of a given JVM memory pool."}};
        for (int k = 0; k < pool.length; k++) {
            String name = "jvm_memory_pool_" + pool[k][0] + "_bytes";
            w.family(name, "gauge", "bytes", pool[k][1]);
            // A pool that the VM has retired answers null.
            for (int i = 0; i < usage.length; i++) if (usage[i] != null) w.sample(name, part(usage[i], k), "pool", pools.get(i).getName());
        }
        String[][] collection = {{"used", "Used bytes after last collection of a given JVM memory pool."},
                                 {"committed", "Committed after last collection bytes of a given JVM memory pool."},
                                 {"max", "Max bytes after last collection of a given JVM memory pool."},
                                 {"init", "Initial after last collection bytes of a given JVM memory pool."}};
        for (int k = 0; k < collection.length; k++) {
            String name = "jvm_memory_pool_collection_" + collection[k][0] + "_bytes";
            w.family(name, "gauge", "bytes", collection[k][1]);
            for (int i = 0; i < afterGc.length; i++) if (afterGc[i] != null) w.sample(name, part(afterGc[i], k), "pool", pools.get(i).getName());
        }
    }

    private void bufferPools(MetricsWriter w) {
        List<BufferPoolMXBean> pools = ManagementFactory.getPlatformMXBeans(BufferPoolMXBean.class);
        w.family("jvm_buffer_pool_used_bytes", "gauge", "bytes", "Used bytes of a given JVM buffer pool.");
        for (BufferPoolMXBean b : pools) w.sample("jvm_buffer_pool_used_bytes", b.getMemoryUsed(), "pool", b.getName());
        w.family("jvm_buffer_pool_capacity_bytes", "gauge", "bytes", "Bytes capacity of a given JVM buffer pool.");
        for (BufferPoolMXBean b : pools) w.sample("jvm_buffer_pool_capacity_bytes", b.getTotalCapacity(), "pool", b.getName());
        w.family("jvm_buffer_pool_used_buffers", "gauge", null, "Used buffers of a given JVM buffer pool.");
        for (BufferPoolMXBean b : pools) w.sample("jvm_buffer_pool_used_buffers", b.getCount(), "pool", b.getName());
        PoolAllocation a = allocation.get();
        if (a != null) a.write(w);
    }

    private static void classes(MetricsWriter w, double started) {
        ClassLoadingMXBean c = ManagementFactory.getClassLoadingMXBean();
        w.family("jvm_classes_currently_loaded", "gauge", null, "The number of classes that are currently loaded in the JVM")
         .sample("jvm_classes_currently_loaded", c.getLoadedClassCount());
        w.family("jvm_classes_loaded_total", "counter", null, "The total number of classes that have been loaded since the JVM has started execution")
         .sample("jvm_classes_loaded_total", c.getTotalLoadedClassCount()).created("jvm_classes_loaded_total", started);
        w.family("jvm_classes_unloaded_total", "counter", null,
                 "The total number of classes that have been unloaded since the JVM has started execution")
         .sample("jvm_classes_unloaded_total", c.getUnloadedClassCount()).created("jvm_classes_unloaded_total", started);
    }

    private static void threads(MetricsWriter w, double started) {
        ThreadMXBean t = ManagementFactory.getThreadMXBean();
        w.family("jvm_threads_current", "gauge", null, "Current thread count of a JVM").sample("jvm_threads_current", t.getThreadCount());
        w.family("jvm_threads_daemon", "gauge", null, "Daemon thread count of a JVM").sample("jvm_threads_daemon", t.getDaemonThreadCount());
        w.family("jvm_threads_peak", "gauge", null, "Peak thread count of a JVM").sample("jvm_threads_peak", t.getPeakThreadCount());
        w.family("jvm_threads_started_total", "counter", null, "Started thread count of a JVM")
         .sample("jvm_threads_started_total", t.getTotalStartedThreadCount()).created("jvm_threads_started_total", started);
        long[] deadlocked = t.isSynchronizerUsageSupported() ? t.findDeadlockedThreads() : null;
        long[] deadlockedMonitor = t.findMonitorDeadlockedThreads();
        w.family("jvm_threads_deadlocked", "gauge", null,
                 "Cycles of JVM-threads that are in deadlock waiting to acquire object monitors or ownable synchronizers")
         .sample("jvm_threads_deadlocked", deadlocked == null ? 0 : deadlocked.length);
        w.family("jvm_threads_deadlocked_monitor", "gauge", null, "Cycles of JVM-threads that are in deadlock waiting to acquire object monitors")
         .sample("jvm_threads_deadlocked_monitor", deadlockedMonitor == null ? 0 : deadlockedMonitor.length);
        int[] byState = new int[Thread.State.values().length];
        // No frames: the state alone is wanted, and a stack walk per thread is the dear part of a thread dump.
        for (ThreadInfo info : t.getThreadInfo(t.getAllThreadIds(), 0)) {
            // A thread that ended since the id list was taken answers null.
            if (info != null) byState[info.getThreadState().ordinal()]++;
        }
        w.family("jvm_threads_state", "gauge", null, "Current count of threads by state");
        for (Thread.State s : Thread.State.values()) w.sample("jvm_threads_state", byState[s.ordinal()], "state", s.name());
    }

    private static void collectors(MetricsWriter w, double started) {
        w.family("jvm_gc_collection_seconds", "summary", "seconds", "Time spent in a given JVM garbage collector in seconds.");
        for (GarbageCollectorMXBean g : ManagementFactory.getGarbageCollectorMXBeans()) {
            long count = g.getCollectionCount();
            long millis = g.getCollectionTime();
            if (count < 0 || millis < 0) continue;
            w.sample("jvm_gc_collection_seconds_count", count, "gc", g.getName())
             .sample("jvm_gc_collection_seconds_sum", millis / 1e3, "gc", g.getName())
             .created("jvm_gc_collection_seconds", started, "gc", g.getName());
        }
    }

    private static long part(MemoryUsage u, int k) {
        switch (k) {
            case 0: return u.getUsed();
            case 1: return u.getCommitted();
            case 2: return u.getMax();
            default: return u.getInit();
        }
    }

    private static String property(String name) {
        String v = System.getProperty(name);
        return v == null ? "" : v;
    }
}
