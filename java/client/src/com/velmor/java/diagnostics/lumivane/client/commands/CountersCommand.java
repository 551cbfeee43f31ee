package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.velmor.java.diagnostics.lumivane.client.output.Units;
import java.util.ArrayList;
import java.util.List;

/**
 * {@code lumivane PID counters}: the VM's memory counters by category, from
 * the vendor extension, the VM's Native Memory Tracking or the platform
 * MXBeans, in one table and JSON shape.
 */
public final class CountersCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("counters", new CountersCommand(), "the VM's native memory counters by category");
    }

    @Override public void run(Invocation root, Values v) {
        try (Target t = root.target()) {
            MemoryReport r = t.agent.getMemoryReport();
            Out out = root.out();
            if (out.json) {
                out.json(JsonRecords.memoryReport(t.pid, r));
                return;
            }
            out.lines(render(t.pid, r));
        }
    }

    static List<String> render(long pid, MemoryReport r) {
        List<MemoryCategory> cats = r.categories();
        List<String> lines = new ArrayList<>();
        boolean extension = r.source() == Source.EXTENSION;
        lines.add("Native memory counters of VM " + pid + ": " + cats.size() + " categories");
        if (!extension) lines.add("source: " + r.source().text());
        if (!r.note().isEmpty()) lines.add(r.note());
        List<String> headers = new ArrayList<>(List.of(">#", "CATEGORY"));
        for (String n : r.counterNames()) headers.add(">" + n);
        headers.add("LINKS");
        Table tb = new Table(headers.toArray(new String[0]));
        int i = 0;
        for (MemoryCategory c : cats) {
            long[] v = {c.counter1(), c.counter2(), c.counter3(), c.counter4()};
            Object[] row = new Object[7];
            row[0] = i++;
            row[1] = extension ? c.name() : "  ".repeat(depth(cats, c)) + c.name();
            for (int k = 0; k < 4; k++) row[2 + k] = extension ? Units.count(v[k]) : figure(v[k], r.counterNames().get(k));
            row[6] = links(c);
            tb.row(row);
        }
        lines.addAll(tb.lines("  "));
        lines.add(extension ? "LINKS: the # of the categories the VM links this one to, its first, second and third link"
                              + " (-: none)"
                            : "LINKS: the # of the category's parent, first child and next sibling (-: none)");
        return lines;
    }

    // How far down the tree a category lies (a standard source's first link is its parent).
    private static int depth(List<MemoryCategory> cats, MemoryCategory c) {
        int d = 0;
        for (long p = c.link1(); p >= 0 && p < cats.size() && d < cats.size(); p = cats.get((int) p).link1()) d++;
        return d;
    }

    private static String figure(long v, String counter) {
        if (v < 0) return "-";
        return counter.equals("COUNT") ? Units.count(v) : Units.bytes(v);
    }

    // Positional, so that the legend under the table says which link is which; blank when there is none.
    static String links(MemoryCategory c) {
        long[] all = {c.link1(), c.link2(), c.link3()};
        if (all[0] < 0 && all[1] < 0 && all[2] < 0) return "";
        StringBuilder b = new StringBuilder();
        for (long l : all) {
            if (b.length() > 0) b.append(", ");
            b.append(l < 0 ? "-" : "#" + l);
        }
        return b.toString();
    }
}
