package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.OptionalLong;
import javax.management.ConstructorParameters;

/**
 * Figures about the VM's process, each from one source:
 * <ul>
 * <li>from the library: CPU time (getrusage), the free memory of the machine
 * (sysconf: free pages, the MemFree of /proc/meminfo), the virtual size and
 * the resident set (/proc/PID/stat), the virtual size less the shared pages
 * (/proc/PID/statm);</li>
 * <li>the resident set split into anonymous, file-backed and shared-memory
 * pages (RssAnon, RssFile, RssShmem of /proc/PID/status);</li>
 * <li>the heap's and the non-heap's used and committed sizes and the heap's
 * maximum (the platform MemoryMXBean).</li>
 * </ul>
 * A figure that could not be had is null (the library answers -1 for it; the
 * MemoryMXBean answers -1 for a maximum it does not know). CPU time is in
 * nanoseconds, the sizes in bytes.
 */
public record ProcessFigures(Long cpuTimeNanos, Long freePhysicalMemoryBytes, Long virtualMemoryBytes,
                             Long privateMemoryBytes, Long physicalMemoryBytes,
                             Long residentAnonymousBytes, Long residentFileBytes, Long residentSharedMemoryBytes,
                             Long heapUsedBytes, Long heapCommittedBytes, Long heapMaxBytes,
                             Long nonHeapUsedBytes, Long nonHeapCommittedBytes) {
    @ConstructorParameters({"cpuTimeNanos", "freePhysicalMemoryBytes", "virtualMemoryBytes",
                            "privateMemoryBytes", "physicalMemoryBytes",
                            "residentAnonymousBytes", "residentFileBytes", "residentSharedMemoryBytes",
                            "heapUsedBytes", "heapCommittedBytes", "heapMaxBytes",
                            "nonHeapUsedBytes", "nonHeapCommittedBytes"})
    public ProcessFigures {}

    /** The library's five figures alone; the resident split and the heap figures unknown. */
    public ProcessFigures(Long cpuTimeNanos, Long freePhysicalMemoryBytes, Long virtualMemoryBytes,
                          Long privateMemoryBytes, Long physicalMemoryBytes) {
        this(cpuTimeNanos, freePhysicalMemoryBytes, virtualMemoryBytes, privateMemoryBytes, physicalMemoryBytes,
             null, null, null, null, null, null, null, null);
    }

    public Long getCpuTimeNanos() { return cpuTimeNanos; }
    public Long getFreePhysicalMemoryBytes() { return freePhysicalMemoryBytes; }
    public Long getVirtualMemoryBytes() { return virtualMemoryBytes; }
    public Long getPrivateMemoryBytes() { return privateMemoryBytes; }
    public Long getPhysicalMemoryBytes() { return physicalMemoryBytes; }
    public Long getResidentAnonymousBytes() { return residentAnonymousBytes; }
    public Long getResidentFileBytes() { return residentFileBytes; }
    public Long getResidentSharedMemoryBytes() { return residentSharedMemoryBytes; }
    public Long getHeapUsedBytes() { return heapUsedBytes; }
    public Long getHeapCommittedBytes() { return heapCommittedBytes; }
    public Long getHeapMaxBytes() { return heapMaxBytes; }
    public Long getNonHeapUsedBytes() { return nonHeapUsedBytes; }
    public Long getNonHeapCommittedBytes() { return nonHeapCommittedBytes; }

    public OptionalLong cpuTime() { return opt(cpuTimeNanos); }
    public OptionalLong virtualMemory() { return opt(virtualMemoryBytes); }
    public OptionalLong privateMemory() { return opt(privateMemoryBytes); }
    public OptionalLong physicalMemory() { return opt(physicalMemoryBytes); }

    private static OptionalLong opt(Long v) { return v == null ? OptionalLong.empty() : OptionalLong.of(v); }
}
