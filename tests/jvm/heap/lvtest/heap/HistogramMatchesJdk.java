package lvtest.heap;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import java.lang.ref.Reference;
import java.util.Map;
import lvtest.JvmRun;

/**
 * Known numbers of objects, kept reachable: the agent's counts and bytes
 * equal those of the JDK's histogram taken right after.
 */
public final class HistogramMatchesJdk {
    private HistogramMatchesJdk() {}

    public static void main(String[] args) throws Exception {
        Marker[] markers = new Marker[123457];
        for (int i = 0; i < markers.length; i++) markers[i] = new Marker(i);
        int[][] ints = new int[1000][100];
        double[][] doubles = new double[1000][100];
        // Load what the comparison itself needs before the measured round.
        Histograms.jdk();
        Histograms.agent();

        System.gc();
        ClassHistogramParser.Histogram ours = Histograms.agent();
        Map<String, long[]> jdk = Histograms.jdk();
        Map<String, long[]> mine = Histograms.byName(ours);
        compare(mine, jdk, "lvtest.heap.Marker", "Llvtest/heap/Marker;", 123457, 0);
        // The VM itself makes int arrays (and drops them) between the two counts: a few either way.
        compare(mine, jdk, "[I", "[I", 1000, 16);
        compare(mine, jdk, "[D", "[D", 1000, 0);
        compare(mine, jdk, "[Llvtest.heap.Marker;", null, 1, 0);
        JvmRun.check(ours.heapUsed == Histograms.sumOfLines(ours),
                         "heap total " + ours.heapUsed + " but lines sum to " + Histograms.sumOfLines(ours));
        System.out.println("OK heap total is the sum of the class lines");
        JvmRun.check(ours.classes.size() > 32, "only " + ours.classes.size() + " classes");
        System.out.println("OK more classes than local capacity: " + ours.classes.size());

        // A second call counts from zero with its own tags.
        ClassHistogramParser.Histogram again = Histograms.agent();
        long[] m = Histograms.byName(again).get("lvtest.heap.Marker");
        JvmRun.check(m != null && m[0] == 123457, "second call counted " + (m == null ? "none" : m[0]));
        System.out.println("OK second call independent");
        Reference.reachabilityFence(markers);
        Reference.reachabilityFence(ints);
        Reference.reachabilityFence(doubles);
    }

    static void compare(Map<String, long[]> mine, Map<String, long[]> jdk, String name, String signature, long expected,
                        long slack) {
        long[] a = mine.get(name);
        long[] j = jdk.get(name);
        JvmRun.check(a != null && j != null, name + ": agent " + (a != null) + ", JDK " + (j != null));
        boolean same = slack == 0 ? a[0] == j[0] && a[1] == j[1] : Math.abs(a[0] - j[0]) <= slack;
        JvmRun.check(same, name + ": agent " + a[0] + " objects " + a[1] + " bytes, JDK " + j[0] + " objects " + j[1]
                           + " bytes" + (slack == 0 ? "" : " (more than " + slack + " objects apart)"));
        JvmRun.check(expected < 0 || a[0] >= expected, name + ": only " + a[0] + " objects");
        if (signature != null) {
            System.out.println("OK " + signature + (slack > 0 ? " within " + slack + " objects of the JDK's count"
                                                   : (expected > 1 ? " " + expected + " objects" : "") + " as the JDK counts"));
        }
    }
}
