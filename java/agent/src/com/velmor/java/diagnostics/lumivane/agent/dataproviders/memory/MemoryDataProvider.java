package com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory;

/**
 * Figures about the VM's own process that the platform MXBeans do not give,
 * read by the native library from /proc, getrusage and sysconf.
 */
public final class MemoryDataProvider {
    private MemoryDataProvider() {}

    /** User + system CPU time of the process in units of 100 ns, or -1. */
    public static native long getProcessCpuTimeImpl();

    /** Free physical memory of the machine in bytes. */
    public static native long getFreePhysicalMemorySizeImpl();

    /** Virtual memory size of the process in bytes, or -1. */
    public static native long getProcessVirtualMemorySizeImpl();

    /** Virtual size less the shared pages, in bytes, or -1. */
    public static native long getProcessPrivateMemorySizeImpl();

    /** Resident set of the process in bytes, or -1. */
    public static native long getProcessPhysicalMemorySizeImpl();
}
