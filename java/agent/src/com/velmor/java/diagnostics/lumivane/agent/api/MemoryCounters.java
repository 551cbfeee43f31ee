package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterParser;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.Supplier;

/** The VM's native memory counters by category. */
public final class MemoryCounters {
    private final BooleanSupplier supported;
    private final Supplier<String> nativeCounters;

    public MemoryCounters(BooleanSupplier supported, Supplier<String> nativeCounters) {
        this.supported = supported;
        this.nativeCounters = nativeCounters;
    }

    public static MemoryCounters ofLibrary() {
        return new MemoryCounters(MemoryCounterDataProvider::isSupported, MemoryCounterDataProvider::getMemoryCounters);
    }

    public boolean offered() { return supported.getAsBoolean(); }

    public Outcome<List<MemoryCategory>> categories() {
        if (!offered()) return Outcome.notOffered(Feature.MEMORY_COUNTERS);
        String text = nativeCounters.get();
        if (text == null) return Outcome.failed("the VM's memory counters could not be read");
        List<MemoryCounterParser.Category> parsed = MemoryCounterParser.parse(text);
        if (parsed == null) return Outcome.failed("the VM's memory counters came in a form the agent cannot read");
        List<MemoryCategory> out = new ArrayList<>(parsed.size());
        for (MemoryCounterParser.Category c : parsed) {
            out.add(new MemoryCategory(c.name, c.counters[0], c.counters[1], c.counters[2], c.counters[3],
                                       c.links[0], c.links[1], c.links[2]));
        }
        return Outcome.ok(out);
    }
}
