package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.OptionalLong;
import javax.management.ConstructorParameters;

/**
 * Figures about the VM's process. A figure that the library could not read is
 * null here (the library answers -1 for it). CPU time is in nanoseconds, the
 * sizes in bytes.
 */
public record ProcessFigures(Long cpuTimeNanos, Long freePhysicalMemoryBytes, Long virtualMemoryBytes,
                             Long privateMemoryBytes, Long physicalMemoryBytes) {
    @ConstructorParameters({"cpuTimeNanos", "freePhysicalMemoryBytes", "virtualMemoryBytes",
                            "privateMemoryBytes", "physicalMemoryBytes"})
    public ProcessFigures {}

    public Long getCpuTimeNanos() { return cpuTimeNanos; }
    public Long getFreePhysicalMemoryBytes() { return freePhysicalMemoryBytes; }
    public Long getVirtualMemoryBytes() { return virtualMemoryBytes; }
    public Long getPrivateMemoryBytes() { return privateMemoryBytes; }
    public Long getPhysicalMemoryBytes() { return physicalMemoryBytes; }

    public OptionalLong cpuTime() { return opt(cpuTimeNanos); }
    public OptionalLong virtualMemory() { return opt(virtualMemoryBytes); }
    public OptionalLong privateMemory() { return opt(privateMemoryBytes); }
    public OptionalLong physicalMemory() { return opt(physicalMemoryBytes); }

    private static OptionalLong opt(Long v) { return v == null ? OptionalLong.empty() : OptionalLong.of(v); }
}
