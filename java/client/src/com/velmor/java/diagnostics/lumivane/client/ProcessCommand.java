package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import java.util.ArrayList;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane PID process}: CPU time and memory sizes of the VM's process. */
@Command(name = "process", description = "CPU time and memory sizes of the VM's process")
final class ProcessCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Override public void run() {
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

    static List<String> render(long pid, ProcessFigures f) {
        List<String> lines = new ArrayList<>();
        lines.add("Process figures of VM " + pid + ":");
        Table t = new Table("FIGURE", ">VALUE", ">EXACT");
        t.row("CPU time (user + system)", f.cpuTimeNanos() == null ? "not available" : Units.duration(f.cpuTimeNanos()),
              f.cpuTimeNanos() == null ? "" : Units.count(f.cpuTimeNanos()) + " ns");
        size(t, "virtual memory", f.virtualMemoryBytes());
        size(t, "private memory (virtual less shared)", f.privateMemoryBytes());
        size(t, "resident (physical) memory", f.physicalMemoryBytes());
        size(t, "free physical memory of the machine", f.freePhysicalMemoryBytes());
        lines.addAll(t.lines("  "));
        return lines;
    }

    private static void size(Table t, String what, Long bytes) {
        if (bytes == null) t.row(what, "not available", "");
        else t.row(what, Units.bytes(bytes), Units.count(bytes) + " bytes");
    }
}
