package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.ProcStatusParser;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryUsage;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.function.LongSupplier;
import java.util.function.Supplier;

/**
 * CPU time and memory sizes of the VM's process: the library's five figures,
 * the resident split of the process's status file and the MemoryMXBean's heap
 * and non-heap usage.
 */
public final class ProcessStats {
    private static final Path STATUS = Path.of("/proc/self/status");

    private final LongSupplier cpu100ns;
    private final LongSupplier freePhysical;
    private final LongSupplier virtual;
    private final LongSupplier privateSize;
    private final LongSupplier physical;
    private final Supplier<String> statusText;
    private final Supplier<MemoryUsage> heap;
    private final Supplier<MemoryUsage> nonHeap;

    /** Each source may answer -1 (a library figure) or null (the status text, a usage) when it has nothing. */
    public ProcessStats(LongSupplier cpu100ns, LongSupplier freePhysical, LongSupplier virtual,
                        LongSupplier privateSize, LongSupplier physical, Supplier<String> statusText,
                        Supplier<MemoryUsage> heap, Supplier<MemoryUsage> nonHeap) {
        this.cpu100ns = cpu100ns;
        this.freePhysical = freePhysical;
        this.virtual = virtual;
        this.privateSize = privateSize;
        this.physical = physical;
        this.statusText = statusText;
        this.heap = heap;
        this.nonHeap = nonHeap;
    }

    public static ProcessStats ofLibrary() {
        return new ProcessStats(MemoryDataProvider::getProcessCpuTimeImpl, MemoryDataProvider::getFreePhysicalMemorySizeImpl,
                                MemoryDataProvider::getProcessVirtualMemorySizeImpl,
                                MemoryDataProvider::getProcessPrivateMemorySizeImpl,
                                MemoryDataProvider::getProcessPhysicalMemorySizeImpl,
                                ProcessStats::readStatus,
                                () -> usage(true), () -> usage(false));
    }

    /** Every figure; one that its source could not give is null. */
    public ProcessFigures figures() {
        long cpu = cpu100ns.getAsLong();
        String status = statusText.get();
        MemoryUsage h = heap.get();
        MemoryUsage n = nonHeap.get();
        return new ProcessFigures(cpu < 0 ? null : cpu * 100, known(freePhysical.getAsLong()), known(virtual.getAsLong()),
                                  known(privateSize.getAsLong()), known(physical.getAsLong()),
                                  known(ProcStatusParser.bytes(status, "RssAnon")),
                                  known(ProcStatusParser.bytes(status, "RssFile")),
                                  known(ProcStatusParser.bytes(status, "RssShmem")),
                                  h == null ? null : known(h.getUsed()), h == null ? null : known(h.getCommitted()),
                                  h == null ? null : known(h.getMax()),
                                  n == null ? null : known(n.getUsed()), n == null ? null : known(n.getCommitted()));
    }

    /** The resident size alone (null when unreadable), for callers that take the other figures elsewhere. */
    public Long physicalMemory() { return known(physical.getAsLong()); }

    private static Long known(long v) { return v < 0 ? null : v; }

    /** The process's own status text, or null where there is none (not Linux, no /proc). */
    private static String readStatus() {
        try {
            return Files.readString(STATUS);
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    private static MemoryUsage usage(boolean ofHeap) {
        try {
            return ofHeap ? ManagementFactory.getMemoryMXBean().getHeapMemoryUsage()
                          : ManagementFactory.getMemoryMXBean().getNonHeapMemoryUsage();
        } catch (RuntimeException e) {
            return null;
        }
    }
}
