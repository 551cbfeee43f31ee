package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParentCommand;

/**
 * {@code lumivane PID histogram [--top N] [--live|--all] [--source agent|vm]}:
 * objects and bytes per class, largest first.
 */
@Command(name = "histogram", description = "class histogram of the heap, sorted by bytes")
final class HistogramCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Option(names = "--top", paramLabel = "N", description = "show the N largest classes (default ${DEFAULT-VALUE}; 0: all)")
    int top = 20;

    static final class Which {
        @Option(names = "--live", description = "live objects: a full collection first (the default)")
        boolean live;

        @Option(names = "--all", description = "every object on the heap, unreachable ones included; no collection")
        boolean all;
    }

    @ArgGroup(exclusive = true)
    Which which;

    /** The client's words for the sources. */
    enum SourceName {
        agent(ClassHistogram.Source.AGENT_HEAP_WALK), vm(ClassHistogram.Source.VM_HEAP_INSPECTION);

        final ClassHistogram.Source source;

        SourceName(ClassHistogram.Source source) { this.source = source; }
    }

    @Option(names = "--source", paramLabel = "agent|vm",
            description = "agent: the agent's JVMTI heap walk; vm: the VM's own parallel heap inspection (HotSpot);"
                          + " default: the one that pauses the application less (the VM's where it has one)")
    SourceName source;

    @Override public void run() {
        if (top < 0) throw new CliException(Exit.USAGE, "--top must be 0 or more");
        boolean live = which == null || !which.all;
        String asked = source == null ? "" : source.source.name();
        try (Target t = root.target()) {
            ClassHistogram h = Progress.standard().run((live ? "collecting and counting" : "counting")
                                                       + " the heap of VM " + t.pid,
                                                       () -> t.agent.classHistogramFrom(asked, live, top));
            Out out = root.out();
            if (out.json) {
                out.json(JsonRecords.histogram(t.pid, h));
                return;
            }
            out.lines(render(t.pid, h));
        }
    }

    static String sourceText(ClassHistogram.Source s) {
        return s == ClassHistogram.Source.VM_HEAP_INSPECTION ? "the VM's own heap inspection"
                                                             : "the agent's JVMTI heap walk";
    }

    static List<String> render(long pid, ClassHistogram h) {
        List<String> lines = new ArrayList<>();
        boolean cut = h.classes().size() < h.classCount();
        lines.add("Class histogram of VM " + pid + ": " + (cut ? "top " + h.classes().size() + " of " : "")
                  + Units.count(h.classCount()) + " classes, by bytes");
        lines.add("Source: " + sourceText(h.source()) + "; " + (h.live() ? "live objects (after a full collection)"
                                                                          : "all objects (unreachable ones included)")
                  + "; " + Units.count(h.classesWithInstances()) + " classes with instances, "
                  + (h.loadedClasses() < 0 ? "loaded classes unknown" : Units.count(h.loadedClasses()) + " loaded"));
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
