package lvtest.heap;

import com.sun.tools.attach.VirtualMachine;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import java.lang.ref.Reference;
import lvtest.JvmRun;

/** The histogram of an agent loaded the given way: "agentpath", "load", "attach" or "none". */
public final class HistogramWhenLoaded {
    private HistogramWhenLoaded() {}

    public static void main(String[] args) throws Exception {
        String how = args[0];
        if (how.equals("load")) System.load(args[1]);
        if (how.equals("attach")) {
            VirtualMachine vm = VirtualMachine.attach(String.valueOf(ProcessHandle.current().pid()));
            try {
                vm.loadAgentPath(args[1], null);
            } finally {
                vm.detach();
            }
        }
        Marker[] markers = new Marker[5000];
        for (int i = 0; i < markers.length; i++) markers[i] = new Marker(i);
        ClassHistogramParser.Histogram h = Histograms.agent();
        long[] m = Histograms.byName(h).get("lvtest.heap.Marker");
        JvmRun.check(m != null && m[0] == markers.length, "Marker counted " + (m == null ? "never" : m[0]));
        JvmRun.check(h.heapUsed == Histograms.sumOfLines(h), "heap total is not the sum of the lines");
        System.out.println("OK histogram after " + how);
        Reference.reachabilityFence(markers);
    }
}
