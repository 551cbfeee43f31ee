package com.velmor.java.diagnostics.lumivane.client.output;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DumpedStack;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import java.util.AbstractList;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The JSON documents of the commands' --json output, one builder each, so
 * that the live server's /api endpoints answer with the very same records.
 */
public final class JsonRecords {
    private JsonRecords() {}

    /** Where thread stacks and deadlock cycles come from, as the answers name it. */
    public static final String STACK_SOURCE = "the VM's ThreadMXBean (dumpAllThreads)";
    public static final String DEADLOCK_SOURCE = "the VM's ThreadMXBean (findDeadlockedThreads)";

    public static Map<String, Object> threads(long pid, ThreadReport r) {
        return Out.object("pid", pid, "source", r.source(), "threads", r.threads());
    }

    /** The threads with the deadlock cycles (an empty list when none). */
    public static Map<String, Object> threads(long pid, ThreadReport r, List<Deadlock> deadlocks) {
        Map<String, Object> m = threads(pid, r);
        m.put("deadlocks", deadlocks);
        m.put("deadlockSource", DEADLOCK_SOURCE);
        return m;
    }

    /**
     * The threads of one dump with the deadlock cycles among them and every
     * thread's stack: its frames as texts from the top, and its lock lines
     * each with the index of the frame it belongs under (one string a frame:
     * a dump of 5 000 threads of 200 frames is a million of them).
     * {@code synchronizersAsked} says whether the VM was asked for the ownable
     * synchronizers (--synchronizers); where it was not, each stack's
     * {@code lockedSynchronizers} is null, not an empty list that would read
     * as "none held".
     */
    public static Map<String, Object> threads(long pid, ThreadDump d) {
        Map<String, Object> m = threads(pid, d.report());
        m.put("deadlocks", d.deadlocks());
        m.put("deadlockSource", STACK_SOURCE);
        m.put("stackSource", STACK_SOURCE);
        m.put("synchronizersAsked", d.synchronizers());
        List<Map<String, Object>> stacks = new ArrayList<>(d.stacks().size());
        for (DumpedStack s : d.stacks()) {
            stacks.add(Out.object("id", s.id(), "name", s.name(), "state", s.state(), "daemon", s.daemon(),
                                  "frames", new FrameTexts(d.frames(), s.frames()), "locks", s.locks(),
                                  "lockedSynchronizers", d.synchronizers() ? s.lockedSynchronizers() : null));
        }
        m.put("stacks", stacks);
        return m;
    }

    /** A stack's frames as texts, looked up in the dump's table as they are written. */
    private static final class FrameTexts extends AbstractList<String> {
        private final List<String> table;
        private final int[] ids;

        FrameTexts(List<String> table, int[] ids) {
            this.table = table;
            this.ids = ids;
        }

        @Override public String get(int i) { return table.get(ids[i]); }

        @Override public int size() { return ids.length; }
    }

    /** The busiest threads between two readings, as top --json and the live page give them. */
    public static Map<String, Object> top(long pid, CpuReading before, CpuReading after, List<CpuShares.Busy> busiest) {
        double vm = CpuShares.vmPercent(before, after);
        return Out.object("pid", pid, "source", CpuShares.SOURCE, "intervalNanos", after.nanoTime() - before.nanoTime(),
                          "processors", after.processors(), "vmCpuPercent", vm < 0 ? null : CpuShares.round(vm),
                          "threads", busiest);
    }

    public static Map<String, Object> process(long pid, ProcessFigures f) {
        return Out.object("pid", pid, "cpuTimeNanos", f.cpuTimeNanos(), "virtualMemoryBytes", f.virtualMemoryBytes(),
                          "privateMemoryBytes", f.privateMemoryBytes(), "physicalMemoryBytes", f.physicalMemoryBytes(),
                          "residentAnonymousBytes", f.residentAnonymousBytes(), "residentFileBytes", f.residentFileBytes(),
                          "residentSharedMemoryBytes", f.residentSharedMemoryBytes(),
                          "heapUsedBytes", f.heapUsedBytes(), "heapCommittedBytes", f.heapCommittedBytes(),
                          "heapMaxBytes", f.heapMaxBytes(), "nonHeapUsedBytes", f.nonHeapUsedBytes(),
                          "nonHeapCommittedBytes", f.nonHeapCommittedBytes(),
                          "freePhysicalMemoryBytes", f.freePhysicalMemoryBytes());
    }

    public static Map<String, Object> histogram(long pid, ClassHistogram h) {
        return Out.object("pid", pid, "source", h.source(), "live", h.live(), "heapUsed", h.heapUsed(),
                          "totalBytes", h.totalBytes(), "totalObjects", h.totalCount(),
                          "classCount", h.classCount(), "classesWithInstances", h.classesWithInstances(),
                          "loadedClasses", h.loadedClasses(), "classes", h.classes());
    }

    /** The counters with their source: the names of the four counters, and a note (null when none). */
    public static Map<String, Object> memoryReport(long pid, MemoryReport r) {
        return Out.object("pid", pid, "source", r.source(), "counterNames", r.counterNames(),
                          "note", r.note().isEmpty() ? null : r.note(), "categories", r.categories());
    }

    public static Map<String, Object> counters(long pid, List<MemoryCategory> categories) {
        return Out.object("pid", pid, "categories", categories);
    }
}
