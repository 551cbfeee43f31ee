package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryDataProvider;
import java.util.function.LongSupplier;

/** CPU time and memory sizes of the VM's process, as the library reads them. */
public final class ProcessStats {
    private final LongSupplier cpu100ns;
    private final LongSupplier freePhysical;
    private final LongSupplier virtual;
    private final LongSupplier privateSize;
    private final LongSupplier physical;

    public ProcessStats(LongSupplier cpu100ns, LongSupplier freePhysical, LongSupplier virtual,
                        LongSupplier privateSize, LongSupplier physical) {
        this.cpu100ns = cpu100ns;
        this.freePhysical = freePhysical;
        this.virtual = virtual;
        this.privateSize = privateSize;
        this.physical = physical;
    }

    public static ProcessStats ofLibrary() {
        return new ProcessStats(MemoryDataProvider::getProcessCpuTimeImpl, MemoryDataProvider::getFreePhysicalMemorySizeImpl,
                                MemoryDataProvider::getProcessVirtualMemorySizeImpl,
                                MemoryDataProvider::getProcessPrivateMemorySizeImpl,
                                MemoryDataProvider::getProcessPhysicalMemorySizeImpl);
    }

    /** Every figure; one that the library answered -1 (or less) for is null. */
    public ProcessFigures figures() {
        long cpu = cpu100ns.getAsLong();
        return new ProcessFigures(cpu < 0 ? null : cpu * 100, known(freePhysical.getAsLong()), known(virtual.getAsLong()),
                                  known(privateSize.getAsLong()), known(physical.getAsLong()));
    }

    private static Long known(long v) { return v < 0 ? null : v; }
}
