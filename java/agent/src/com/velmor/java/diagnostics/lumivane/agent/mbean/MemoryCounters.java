package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterParser;
import com.velmor.java.diagnostics.lumivane.agent.engines.DiagnosticCommands;
import com.velmor.java.diagnostics.lumivane.agent.engines.NativeMemorySummary;
import com.velmor.java.diagnostics.lumivane.agent.engines.PlatformMemory;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.Supplier;

/**
 * The VM's memory counters by category: the vendor extension's when the VM
 * offers it; otherwise the Native Memory Tracking summary when the VM tracks
 * its native memory (it can only be switched on at start-up), else the
 * platform MXBeans. The source is chosen once, at the first call.
 */
public final class MemoryCounters {
    static final List<String> EXTENSION_COUNTERS = List.of("COUNTER 1", "COUNTER 2", "COUNTER 3", "COUNTER 4");

    private final BooleanSupplier supported;
    private final Supplier<String> nativeCounters;
    private final Supplier<Outcome<String>> nmtSummary;
    private final Supplier<List<MemoryCategory>> platform;
    private volatile Source source;

    public MemoryCounters(BooleanSupplier supported, Supplier<String> nativeCounters) {
        this(supported, nativeCounters, null, null);
    }

    /**
     * @param nmtSummary the VM's "VM.native_memory summary scale=b" text (null: no such command)
     * @param platform the platform MXBeans' categories (null: not to be used)
     */
    public MemoryCounters(BooleanSupplier supported, Supplier<String> nativeCounters,
                          Supplier<Outcome<String>> nmtSummary, Supplier<List<MemoryCategory>> platform) {
        this.supported = supported;
        this.nativeCounters = nativeCounters;
        this.nmtSummary = nmtSummary;
        this.platform = platform;
    }

    public static MemoryCounters ofLibrary() {
        return new MemoryCounters(MemoryCounterDataProvider::isSupported, MemoryCounterDataProvider::getMemoryCounters,
                                  new NmtSummary(), PlatformMemory::categories);
    }

    /**
     * The VM's native memory summary. Whether the VM has the command is asked
     * once, at the first use: asking makes the platform MBeanServer, which a
     * launch does not wait for, and builds the command MBean's whole info.
     */
    private static final class NmtSummary implements Supplier<Outcome<String>> {
        private volatile Boolean offered;

        @Override public Outcome<String> get() {
            Boolean o = offered;
            if (o == null) offered = o = DiagnosticCommands.offers("vmNativeMemory");
            return o ? DiagnosticCommands.run("vmNativeMemory", "summary", "scale=b") : Outcome.notOffered(Feature.MEMORY_COUNTERS);
        }
    }

    /** Whether the vendor extension is there. */
    public boolean offered() { return supported.getAsBoolean(); }

    public synchronized Source source() {
        if (source == null) {
            if (offered()) source = Source.EXTENSION;
            else if (nmtSummary != null && NativeMemorySummary.isSummary(nmtSummary.get().value().orElse(null))) {
                source = Source.NATIVE_MEMORY_TRACKING;
            } else {
                source = platform != null ? Source.PLATFORM_MXBEANS : Source.NONE;
            }
        }
        return source;
    }

    public Outcome<List<MemoryCategory>> categories() { return report().map(MemoryReport::categories); }

    public Outcome<MemoryReport> report() {
        return switch (source()) {
            case NATIVE_MEMORY_TRACKING -> nativeMemoryTracking();
            case PLATFORM_MXBEANS -> Outcome.ok(new MemoryReport(Source.PLATFORM_MXBEANS, PlatformMemory.COUNTER_NAMES,
                                                                 platform.get(), PlatformMemory.NOTE));
            case EXTENSION -> extension();
            default -> Outcome.notOffered(Feature.MEMORY_COUNTERS);
        };
    }

    private Outcome<MemoryReport> nativeMemoryTracking() {
        Outcome<String> text = nmtSummary.get();
        if (!text.isOk()) return text.map(t -> null);
        List<MemoryCategory> c = NativeMemorySummary.parse(text.orThrow());
        if (c == null) return Outcome.failed("the VM's native memory summary could not be read: " + text.orThrow().trim());
        return Outcome.ok(new MemoryReport(Source.NATIVE_MEMORY_TRACKING, NativeMemorySummary.COUNTER_NAMES, c, ""));
    }

    private Outcome<MemoryReport> extension() {
        String text = nativeCounters.get();
        if (text == null) return Outcome.failed("the VM's memory counters could not be read");
        List<MemoryCounterParser.Category> parsed = MemoryCounterParser.parse(text);
        if (parsed == null) return Outcome.failed("the VM's memory counters came in a form the agent cannot read");
        List<MemoryCategory> out = new ArrayList<>(parsed.size());
        for (MemoryCounterParser.Category c : parsed) {
            out.add(new MemoryCategory(c.name, c.counters[0], c.counters[1], c.counters[2], c.counters[3],
                                       c.links[0], c.links[1], c.links[2]));
        }
        return Outcome.ok(new MemoryReport(Source.EXTENSION, EXTENSION_COUNTERS, out, ""));
    }
}
