package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/**
 * One monitor of a lock report: a Java monitor or a raw (system) monitor,
 * with its acquisition counts, its contended and held percentages and its
 * average hold time (in cycle-counter ticks).
 */
public record LockEntry(Kind kind, String name, long acquisitions, long nonRecursive, long contended,
                        long recursive, long counter4, long counter5, double contendedPercent,
                        double heldPercent, double averageHold) {
    /** Java object monitor or the VM's own raw monitor. */
    public enum Kind { JAVA, SYSTEM }

    @ConstructorParameters({"kind", "name", "acquisitions", "nonRecursive", "contended", "recursive",
                            "counter4", "counter5", "contendedPercent", "heldPercent", "averageHold"})
    public LockEntry {}

    public Kind getKind() { return kind; }
    public String getName() { return name; }
    public long getAcquisitions() { return acquisitions; }
    public long getNonRecursive() { return nonRecursive; }
    public long getContended() { return contended; }
    public long getRecursive() { return recursive; }
    public long getCounter4() { return counter4; }
    public long getCounter5() { return counter5; }
    public double getContendedPercent() { return contendedPercent; }
    public double getHeldPercent() { return heldPercent; }
    public double getAverageHold() { return averageHold; }
}
