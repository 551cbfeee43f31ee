package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane PID histogram [--top N]}: objects and bytes per class, largest first. */
@Command(name = "histogram", description = "class histogram of the heap, sorted by bytes")
final class HistogramCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Option(names = "--top", paramLabel = "N", description = "show the N largest classes (default ${DEFAULT-VALUE}; 0: all)")
    int top = 20;

    @Override public void run() {
        if (top < 0) throw new CliException(Exit.USAGE, "--top must be 0 or more");
        try (Target t = root.target()) {
            ClassHistogram h = Progress.standard().run("walking the heap of VM " + t.pid, () -> t.agent.classHistogram(top));
            Out out = root.out();
            if (out.json) {
                out.json(Out.object("pid", t.pid, "heapUsed", h.heapUsed(), "totalBytes", h.totalBytes(),
                                    "totalObjects", h.totalCount(), "classCount", h.classCount(), "classes", h.classes()));
                return;
            }
            out.lines(render(t.pid, h));
        }
    }

    static List<String> render(long pid, ClassHistogram h) {
        List<String> lines = new ArrayList<>();
        boolean cut = h.classes().size() < h.classCount();
        lines.add("Class histogram of VM " + pid + ": " + (cut ? "top " + h.classes().size() + " of " : "")
                  + Units.count(h.classCount()) + " classes, by bytes");
        Table t = new Table(">#", ">BYTES", ">SIZE", ">OBJECTS", "CLASS");
        int rank = 1;
        for (ClassEntry e : h.classes()) {
            t.row(rank++, Units.count(e.bytes()), Units.bytes(e.bytes()), Units.count(e.count()), e.className());
        }
        lines.addAll(t.lines("  "));
        lines.add("Total: " + Units.count(h.totalCount()) + " objects, " + Units.count(h.totalBytes()) + " bytes ("
                  + Units.bytes(h.totalBytes()) + ") in " + Units.count(h.classCount()) + " classes");
        return lines;
    }
}
