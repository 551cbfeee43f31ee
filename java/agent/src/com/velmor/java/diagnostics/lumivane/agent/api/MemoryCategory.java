package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/**
 * One native memory category of the VM: its name, its four counters as the VM
 * keeps them, and the positions of up to three linked categories in the same
 * listing (-1: no link).
 */
public record MemoryCategory(String name, long counter1, long counter2, long counter3, long counter4,
                             long link1, long link2, long link3) {
    @ConstructorParameters({"name", "counter1", "counter2", "counter3", "counter4", "link1", "link2", "link3"})
    public MemoryCategory {}

    public String getName() { return name; }
    public long getCounter1() { return counter1; }
    public long getCounter2() { return counter2; }
    public long getCounter3() { return counter3; }
    public long getCounter4() { return counter4; }
    public long getLink1() { return link1; }
    public long getLink2() { return link2; }
    public long getLink3() { return link3; }
}
