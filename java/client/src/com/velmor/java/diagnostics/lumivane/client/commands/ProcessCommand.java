package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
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

/** {@code lumivane PID process}: CPU time and memory sizes of the VM's process, each with its source. */
public final class ProcessCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("process", new ProcessCommand(), "CPU time and memory sizes of the VM's process");
    }

    @Override public void run(Invocation root, Values v) {
        try (Target t = root.target()) {
            ProcessFigures f = t.agent.getProcessFigures();
            Out out = root.out();
            if (out.json) {
                out.json(JsonRecords.process(t.pid, f));
                return;
            }
            out.lines(render(t.pid, f));
        }
    }

    /**
     * The table: each figure named as what it is, its value, its exact value
     * and where it comes from. The resident split is indented under the
     * resident set it divides.
     */
    static List<String> render(long pid, ProcessFigures f) {
        List<String> lines = new ArrayList<>();
        lines.add("Process figures of VM " + pid + ":");
        String proc = "/proc/" + pid + "/";
        Table t = new Table("FIGURE", ">VALUE", ">EXACT", "SOURCE");
        t.row("CPU time (user + system)", f.cpuTimeNanos() == null ? "not available" : Units.duration(f.cpuTimeNanos()),
              f.cpuTimeNanos() == null ? "" : Units.count(f.cpuTimeNanos()) + " ns", "getrusage");
        size(t, "virtual size", f.virtualMemoryBytes(), proc + "stat");
        size(t, "virtual size less shared pages", f.privateMemoryBytes(), proc + "stat, statm");
        size(t, "resident set size", f.physicalMemoryBytes(), proc + "stat");
        size(t, "  anonymous (RssAnon)", f.residentAnonymousBytes(), proc + "status");
        size(t, "  file-backed (RssFile)", f.residentFileBytes(), proc + "status");
        size(t, "  shared memory (RssShmem)", f.residentSharedMemoryBytes(), proc + "status");
        size(t, "heap used", f.heapUsedBytes(), "MemoryMXBean");
        size(t, "heap committed", f.heapCommittedBytes(), "MemoryMXBean");
        size(t, "heap maximum", f.heapMaxBytes(), "MemoryMXBean");
        size(t, "non-heap used", f.nonHeapUsedBytes(), "MemoryMXBean");
        size(t, "non-heap committed", f.nonHeapCommittedBytes(), "MemoryMXBean");
        size(t, "free memory of the machine (MemFree)", f.freePhysicalMemoryBytes(), "sysconf");
        lines.addAll(t.lines("  "));
        return lines;
    }

    private static void size(Table t, String what, Long bytes, String source) {
        if (bytes == null) t.row(what, "not available", "", source);
        else t.row(what, Units.bytes(bytes), Units.count(bytes) + " bytes", source);
    }
}
