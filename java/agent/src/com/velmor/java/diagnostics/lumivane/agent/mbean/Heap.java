package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.HeapInspectionParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.HeapInspectionProvider;
import com.velmor.java.diagnostics.lumivane.agent.engines.EscapeBarrierRisk;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.function.IntSupplier;
import java.util.function.Supplier;

/**
 * The class histogram of the heap, from one of two sources: the agent
 * library's JVMTI heap walk, or the VM's own parallel heap inspection where
 * the VM offers it (HotSpot's DiagnosticCommand MBean). Either counts live
 * objects (a full collection first, as jcmd GC.class_histogram does) or every
 * object on the heap (no collection, as GC.class_histogram -all).
 *
 * <p>Default source: the VM's inspection whenever it is offered, the agent's
 * walk otherwise. Both stop the application for the whole count; measured on
 * 2 and 20 million objects, the inspection paused the application less than
 * the agent's walk even when held to one thread (-parallel=1: 0.67x and 0.47x
 * of the walk's pause on 15 cores), so it pauses less on any number of
 * cores, and its parallel workers widen the gap as cores are added. The walk
 * pays a tag lookup and a JVMTI callback per object, which the inspection
 * does not.
 *
 * <p>Where HotSpot's escape barrier can run (see EscapeBarrierRisk), the walk
 * (IterateOverHeap enters the barrier) is never the default, and asked for
 * by name it is refused unless the caller insists.
 */
public final class Heap {
    private static final Comparator<ClassEntry> BY_BYTES = Comparator.comparingLong(ClassEntry::bytes).reversed()
        .thenComparing(Comparator.comparingLong(ClassEntry::count).reversed())
        .thenComparing(ClassEntry::className);

    /** The VM's heap inspection: every object ({@code true}) or live ones after a collection. */
    public interface Inspection {
        String histogram(boolean all) throws Exception;
    }

    /** A full collection before a live count of the agent's walk. */
    public interface Collection {
        void run() throws Exception;
    }

    private final Supplier<String> nativeHistogram;
    private final Inspection inspection;
    private final Collection collection;
    private final IntSupplier loadedClasses;
    private volatile String walkRisk;

    /**
     * @param nativeHistogram the library's report text (null when it gives none)
     * @param inspection the VM's inspection text, or null when the VM offers none
     * @param collection the full collection before a live count of the library's walk
     * @param loadedClasses the VM's count of loaded classes, for the inspection's histogram
     */
    public Heap(Supplier<String> nativeHistogram, Inspection inspection, Collection collection, IntSupplier loadedClasses) {
        this.nativeHistogram = nativeHistogram;
        this.inspection = inspection;
        this.collection = collection;
        this.loadedClasses = loadedClasses;
    }

    /** The library's walk only, live counts after System.gc(). */
    public Heap(Supplier<String> nativeHistogram) { this(nativeHistogram, null, System::gc, () -> -1); }

    /** The library's walk, and the VM's inspection when this VM offers it. */
    public static Heap ofLibrary() {
        boolean inspects = HeapInspectionProvider.offered();
        Collection gc = inspects ? HeapInspectionProvider::fullCollection : System::gc;
        return new Heap(ClassHistogramProvider::getClassHistogram, inspects ? HeapInspectionProvider::classHistogram : null,
                        gc, () -> ManagementFactory.getClassLoadingMXBean().getLoadedClassCount())
            .avoidingWalk(EscapeBarrierRisk.onThisVm());
    }

    /** Keeps the default off the library's walk, and refuses it unless insisted on, for the given reason (null: none); answers this. */
    public Heap avoidingWalk(String reason) {
        walkRisk = reason;
        return this;
    }

    /** The sources this VM offers. */
    public List<ClassHistogram.Source> sources() {
        return inspection == null ? List.of(ClassHistogram.Source.AGENT_HEAP_WALK)
                                  : List.of(ClassHistogram.Source.AGENT_HEAP_WALK, ClassHistogram.Source.VM_HEAP_INSPECTION);
    }

    /** The source a histogram comes from when none is asked for; null when no source is safe here. */
    public ClassHistogram.Source defaultSource() {
        if (inspection != null) return ClassHistogram.Source.VM_HEAP_INSPECTION;
        return walkRisk == null ? ClassHistogram.Source.AGENT_HEAP_WALK : null;
    }

    /** Live objects from the default source, cut to {@code top} entries when top &gt; 0. */
    public Outcome<ClassHistogram> histogram(int top) { return histogram(null, true, top); }

    /**
     * The classes sorted by bytes, cut to {@code top} entries when top &gt; 0.
     * The library's tables are process-wide, so one walk runs at a time.
     *
     * @param source where to count (null: the default source)
     * @param live a full collection first, live objects only; otherwise every object on the heap
     */
    public Outcome<ClassHistogram> histogram(ClassHistogram.Source source, boolean live, int top) {
        return histogram(source, live, top, false);
    }

    /**
     * The same; {@code insisted}: the caller takes the risk of the walk where
     * the escape barrier makes it unsafe.
     */
    public Outcome<ClassHistogram> histogram(ClassHistogram.Source source, boolean live, int top, boolean insisted) {
        ClassHistogram.Source s = source == null ? defaultSource() : source;
        String risk = walkRisk;
        String insist = "add " + EscapeBarrierRisk.CLIENT_FLAG + " (agent option " + EscapeBarrierRisk.AGENT_OPTION + ")";
        if (s == null) {
            return new Outcome.NotOffered<>(EscapeBarrierRisk.refusal(
                "the agent's heap walk, the only histogram source of this VM,", risk,
                "this VM offers no heap inspection of its own", "ask for --source agent and " + insist));
        }
        if (s == ClassHistogram.Source.VM_HEAP_INSPECTION) return inspected(live, top);
        if (risk != null && !insisted) {
            return new Outcome.NotOffered<>(EscapeBarrierRisk.refusal(
                "the agent's heap walk", risk, "the VM's own heap inspection (--source vm, the default) never enters it", insist));
        }
        if (live) {
            try {
                collection.run();
            } catch (Exception e) {
                return Outcome.failed("the full collection before the heap walk failed: " + reason(e));
            }
        }
        String text;
        synchronized (Heap.class) {
            text = nativeHistogram.get();
        }
        if (text == null) return Outcome.failed("the library could not take the class histogram");
        return Outcome.ok(fromLibrary(text, live, top));
    }

    private Outcome<ClassHistogram> inspected(boolean live, int top) {
        if (inspection == null) return Outcome.notOffered(Feature.HEAP_INSPECTION);
        String text;
        try {
            text = inspection.histogram(!live);
        } catch (Exception e) {
            return Outcome.failed("the VM's heap inspection failed: " + reason(e));
        }
        ClassHistogramParser.Histogram h;
        try {
            h = HeapInspectionParser.parse(text);
        } catch (IllegalArgumentException e) {
            return Outcome.failed("the VM's heap inspection came in a form the agent cannot read: " + e.getMessage());
        }
        return Outcome.ok(build(ClassHistogram.Source.VM_HEAP_INSPECTION, live, h, loadedClasses.getAsInt(), top));
    }

    /** A library report (every object, as the library walks it). */
    public static ClassHistogram fromLibrary(String text, int top) { return fromLibrary(text, false, top); }

    public static ClassHistogram fromLibrary(String text, boolean live, int top) {
        ClassHistogramParser.Histogram h = ClassHistogramParser.parse(text);
        return build(ClassHistogram.Source.AGENT_HEAP_WALK, live, h, h.classes.size(), top);
    }

    /** An inspection text of the VM as a histogram. */
    public static ClassHistogram fromInspection(String text, boolean live, int loadedClasses, int top) {
        return build(ClassHistogram.Source.VM_HEAP_INSPECTION, live, HeapInspectionParser.parse(text), loadedClasses, top);
    }

    private static ClassHistogram build(ClassHistogram.Source source, boolean live, ClassHistogramParser.Histogram h,
                                        int loaded, int top) {
        List<ClassEntry> entries = new ArrayList<>(h.classes.size());
        long bytes = 0;
        long count = 0;
        int withInstances = 0;
        for (ClassHistogramParser.ClassRecord r : h.classes) {
            entries.add(new ClassEntry(Signatures.toClassName(r.signature), r.signature, r.bytes, r.objects));
            bytes += r.bytes;
            count += r.objects;
            if (r.objects > 0) withInstances++;
        }
        entries.sort(BY_BYTES);
        List<ClassEntry> shown = top > 0 && top < entries.size() ? entries.subList(0, top) : entries;
        return new ClassHistogram(source, live, h.heapUsed, bytes, count, entries.size(), withInstances, loaded, shown);
    }

    private static String reason(Exception e) {
        Throwable t = e;
        while (t.getCause() != null) t = t.getCause();
        return t.getMessage() != null ? t.getMessage() : t.getClass().getName();
    }
}
