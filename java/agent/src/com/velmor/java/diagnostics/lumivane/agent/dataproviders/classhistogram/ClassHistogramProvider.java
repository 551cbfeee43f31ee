package com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram;

/** The class histogram of the heap, taken by the native library in one heap walk. */
public final class ClassHistogramProvider {
    private ClassHistogramProvider() {}

    /**
     * The report text: a line "heapused,&lt;bytes&gt;" and then one line
     * "@@chd@@,&lt;class signature&gt;,&lt;bytes&gt;,&lt;objects&gt;" per loaded class,
     * each ending in a newline; null when the report could not be made.
     * See {@link ClassHistogramParser}.
     */
    public static native String getClassHistogram();
}
