package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** Two class histograms of one VM, some seconds apart, as the growth of each class, the most bytes first. */
final class HistogramDiff {
    private HistogramDiff() {}

    /** One class's change; a class in only one of the two has 0 in the other. */
    record Growth(String className, long bytesBefore, long bytesAfter, long bytesGrowth, long countBefore, long countAfter,
                  long countGrowth) {}

    /**
     * HotSpot's fillers of dead heap space (JDK 21 and later name them): the
     * heap inspection counts them as live, and one can grow by megabytes
     * between two histograms, but no application made them.
     */
    static boolean isVmFiller(String className) {
        return className.startsWith("jdk.internal.vm.Filler");
    }

    static List<Growth> growth(ClassHistogram before, ClassHistogram after) {
        Map<String, ClassEntry> earlier = new HashMap<>();
        for (ClassEntry e : before.classes()) {
            if (!isVmFiller(e.className())) earlier.put(e.className(), e);
        }
        List<Growth> out = new ArrayList<>(after.classes().size());
        for (ClassEntry e : after.classes()) {
            if (isVmFiller(e.className())) continue;
            ClassEntry b = earlier.remove(e.className());
            long bb = b == null ? 0 : b.bytes();
            long bc = b == null ? 0 : b.count();
            out.add(new Growth(e.className(), bb, e.bytes(), e.bytes() - bb, bc, e.count(), e.count() - bc));
        }
        for (ClassEntry b : earlier.values()) {
            out.add(new Growth(b.className(), b.bytes(), 0, -b.bytes(), b.count(), 0, -b.count()));
        }
        out.sort(new ByGrowth());
        return out;
    }

    private static final class ByGrowth implements Comparator<Growth> {
        @Override public int compare(Growth a, Growth b) {
            int c = Long.compare(b.bytesGrowth(), a.bytesGrowth());
            return c != 0 ? c : a.className().compareTo(b.className());
        }
    }

    static List<String> render(long pid, int seconds, ClassHistogram after, List<Growth> shown, int classes) {
        List<String> lines = new ArrayList<>();
        lines.add("Class histogram growth of VM " + pid + " over " + seconds + " s: "
                  + (shown.size() < classes ? "top " + shown.size() + " of " : "") + Units.count(classes)
                  + " classes, by growth in bytes");
        lines.add("Source: " + HistogramCommand.sourceText(after.source()) + ", twice; "
                  + (after.live() ? "live objects (after a full collection)" : "all objects (unreachable ones included)"));
        Table t = new Table(">#", ">GROWTH", ">BYTES", ">OBJECTS+", ">OBJECTS", "CLASS");
        int rank = 1;
        for (Growth g : shown) {
            t.row(rank++, signed(g.bytesGrowth()), Units.bytes(g.bytesAfter()),
                  (g.countGrowth() > 0 ? "+" : "") + Units.count(g.countGrowth()), Units.count(g.countAfter()), g.className());
        }
        lines.addAll(t.lines("  "));
        return lines;
    }

    private static String signed(long bytes) {
        return bytes < 0 ? "-" + Units.bytes(-bytes) : "+" + Units.bytes(bytes);
    }
}
