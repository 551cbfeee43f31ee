package lvtest.heap;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import java.lang.ref.Reference;
import lvtest.JvmRun;

/** A heap of many millions of objects: the report is right and the call returns. */
public final class LargeHeapHistogram {
    private LargeHeapHistogram() {}

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        Marker[] markers = new Marker[n];
        for (int i = 0; i < n; i++) markers[i] = new Marker(i);
        ClassHistogramParser.Histogram h = Histograms.agent();
        long[] m = Histograms.byName(h).get("lvtest.heap.Marker");
        JvmRun.check(m != null && m[0] == n, "Marker counted " + (m == null ? "never" : m[0]));
        JvmRun.check(m[1] % n == 0 && m[1] / n >= 12, "Marker bytes " + m[1]);
        System.out.println("OK " + n + " objects counted");
        JvmRun.check(h.heapUsed == Histograms.sumOfLines(h), "heap total is not the sum of the lines");
        JvmRun.check(h.heapUsed > m[1], "heap total " + h.heapUsed + " below the Marker bytes");
        System.out.println("OK heap total is the sum of the class lines");
        Reference.reachabilityFence(markers);
    }
}
