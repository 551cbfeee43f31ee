package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane PID counters}: the VM's native memory counters by category. */
@Command(name = "counters", description = "the VM's native memory counters by category")
final class CountersCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Override public void run() {
        try (Target t = root.target()) {
            List<MemoryCategory> cats = t.agent.getMemoryCounters();
            Out out = root.out();
            if (out.json) {
                out.json(JsonRecords.counters(t.pid, cats));
                return;
            }
            out.line("Native memory counters of VM " + t.pid + ": " + cats.size() + " categories");
            Table tb = new Table(">#", "CATEGORY", ">COUNTER 1", ">COUNTER 2", ">COUNTER 3", ">COUNTER 4", "LINKS");
            int i = 0;
            for (MemoryCategory c : cats) {
                tb.row(i++, c.name(), Units.count(c.counter1()), Units.count(c.counter2()), Units.count(c.counter3()),
                       Units.count(c.counter4()), links(c));
            }
            out.lines(tb.lines("  "));
        }
    }

    private static String links(MemoryCategory c) {
        StringBuilder b = new StringBuilder();
        for (long l : new long[] {c.link1(), c.link2(), c.link3()}) {
            if (l < 0) continue;
            if (b.length() > 0) b.append(", ");
            b.append('#').append(l);
        }
        return b.toString();
    }
}
