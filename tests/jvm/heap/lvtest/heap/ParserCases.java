package lvtest.heap;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import java.util.List;

/** The histogram parser on reports written out by hand (no VM needed). */
final class ParserCases {
    private ParserCases() {}

    static void run() {
        ClassHistogramParser.Histogram h = ClassHistogramParser.parse(
            "heapused,3221225488\n@@chd@@,[J,3221225472,3\n@@chd@@,La,b/C,d;,16,1\n@@chd@@,LEmpty;,0,0\n");
        Histograms.check(h.heapUsed == 3221225488L, "heap total " + h.heapUsed);
        List<ClassHistogramParser.ClassRecord> c = h.classes;
        Histograms.check(c.size() == 3, "classes " + c);
        Histograms.check(c.get(0).signature.equals("[J") && c.get(0).bytes == 3221225472L && c.get(0).objects == 3,
                         "first " + c.get(0));
        // A comma inside a class name stays in the name.
        Histograms.check(c.get(1).signature.equals("La,b/C,d;") && c.get(1).bytes == 16 && c.get(1).objects == 1,
                         "second " + c.get(1));
        Histograms.check(c.get(2).objects == 0 && c.get(2).bytes == 0, "third " + c.get(2));
        Histograms.check(ClassHistogramParser.parse("heapused,0\n").classes.isEmpty(), "empty report");

        String[] bad = {null, "", "heapused,1", "heapused,x\n", "@@chd@@,LA;,1,1\n", "heapused,1\n@@chd@@,LA;,1\n",
                        "heapused,1\nother,LA;,1,1\n", "heapused,1\n@@chd@@,LA;,1,z\n"};
        for (String b : bad) {
            try {
                ClassHistogramParser.parse(b);
                throw new AssertionError("parsed: " + b);
            } catch (IllegalArgumentException expected) {
                // not a report
            }
        }
        System.out.println("OK parser");
    }
}
