package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramProvider;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.function.Supplier;

/** The class histogram of the heap. */
public final class Heap {
    private static final Comparator<ClassEntry> BY_BYTES = Comparator.comparingLong(ClassEntry::bytes).reversed()
        .thenComparing(Comparator.comparingLong(ClassEntry::count).reversed())
        .thenComparing(ClassEntry::className);

    private final Supplier<String> nativeHistogram;

    public Heap(Supplier<String> nativeHistogram) { this.nativeHistogram = nativeHistogram; }

    public static Heap ofLibrary() { return new Heap(ClassHistogramProvider::getClassHistogram); }

    /**
     * The classes sorted by bytes, cut to {@code top} entries when top &gt; 0.
     * The library's tables are process-wide, so one walk runs at a time.
     */
    public Outcome<ClassHistogram> histogram(int top) {
        String text;
        synchronized (Heap.class) {
            text = nativeHistogram.get();
        }
        if (text == null) return Outcome.failed("the library could not take the class histogram");
        return Outcome.ok(fromLibrary(text, top));
    }

    public static ClassHistogram fromLibrary(String text, int top) {
        ClassHistogramParser.Histogram h = ClassHistogramParser.parse(text);
        List<ClassEntry> entries = new ArrayList<>(h.classes.size());
        long bytes = 0;
        long count = 0;
        for (ClassHistogramParser.ClassRecord r : h.classes) {
            entries.add(new ClassEntry(Signatures.toClassName(r.signature), r.signature, r.bytes, r.objects));
            bytes += r.bytes;
            count += r.objects;
        }
        entries.sort(BY_BYTES);
        List<ClassEntry> shown = top > 0 && top < entries.size() ? entries.subList(0, top) : entries;
        return new ClassHistogram(h.heapUsed, bytes, count, entries.size(), shown);
    }
}
