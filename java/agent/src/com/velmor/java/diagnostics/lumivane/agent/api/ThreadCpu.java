package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/** One live thread's CPU time so far: in all and in user mode (-1 where the VM does not measure it). */
public record ThreadCpu(long id, String name, long cpuNanos, long userNanos) {
    @ConstructorParameters({"id", "name", "cpuNanos", "userNanos"})
    public ThreadCpu {}

    public long getId() { return id; }
    public String getName() { return name; }
    public long getCpuNanos() { return cpuNanos; }
    public long getUserNanos() { return userNanos; }
}
