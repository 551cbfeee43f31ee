package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DeadlockLink;
import com.velmor.java.diagnostics.lumivane.agent.api.DumpedStack;
import com.velmor.java.diagnostics.lumivane.agent.api.LockLine;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.client.output.JsonRecords;
import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;

/**
 * Thread stacks and deadlock cycles as text, in the words jstack users know
 * ({@code at pkg.Class.method(File.java:123)}, {@code - locked ...}). Every
 * text from the target has its control characters escaped.
 */
final class ThreadStackLines {
    static final String SOURCE = JsonRecords.STACK_SOURCE;
    static final String DEADLOCK_SOURCE = JsonRecords.DEADLOCK_SOURCE;
    static final String INDENT = "      ";
    private static final String NONE = INDENT + "(no stack: the thread ended or started meanwhile)\n";

    /** The dump's frame texts as shown, each escaped once however many stacks share it. */
    private final String[] frames;
    private final Map<Long, DumpedStack> byId = new HashMap<>();
    /** The stacks not yet shown, by thread name: for rows of a source that names no thread id. */
    private final Map<String, Deque<DumpedStack>> byName = new HashMap<>();
    /** Whether the dump was asked for the ownable synchronizers: then every stack says its own, "None" as jstack -l. */
    private final boolean synchronizers;

    ThreadStackLines(ThreadDump dump) {
        synchronizers = dump.synchronizers();
        frames = new String[dump.frames().size()];
        int k = 0;
        for (String f : dump.frames()) frames[k++] = INDENT + "at " + Terminal.text(f) + "\n";
        for (DumpedStack s : dump.stacks()) {
            byId.put(s.id(), s);
            Deque<DumpedStack> q = byName.get(s.name());
            if (q == null) byName.put(s.name(), q = new ArrayDeque<>());
            q.add(s);
        }
    }

    /** About how many characters the stacks take as shown: a buffer's first size. */
    long chars() {
        long n = 0;
        for (DumpedStack s : byId.values()) {
            for (int id : s.frames()) n += frames[id].length();
            n += 96L * (s.locks().size() + s.lockedSynchronizers().size() + 1);
        }
        return n;
    }

    /**
     * Appends the stack of the listed thread: the one of its id; for a row
     * without one (the library's report), the one of its name, among threads
     * of one name by state first. A thread that started after the dump shows
     * none.
     */
    void appendFor(StringBuilder b, ThreadEntry e) {
        DumpedStack s = e.id() != 0 ? byId.get(e.id()) : byName(e);
        if (s == null) b.append(NONE);
        else append(b, s);
    }

    private DumpedStack byName(ThreadEntry e) {
        Deque<DumpedStack> q = byName.get(e.name());
        if (q == null || q.isEmpty()) return null;
        for (Iterator<DumpedStack> it = q.iterator(); it.hasNext();) {
            DumpedStack s = it.next();
            if (s.state().equals(e.state())) {
                it.remove();
                return s;
            }
        }
        return q.poll();
    }

    /** One stack, each frame and lock line under the indent. */
    void append(StringBuilder b, DumpedStack s) {
        int[] ids = s.frames();
        List<LockLine> locks = s.locks();
        int next = 0;
        for (int depth = 0; depth < ids.length; depth++) {
            b.append(frames[ids[depth]]);
            while (next < locks.size() && locks.get(next).frame() == depth) {
                Terminal.append(b.append(INDENT).append("  "), locks.get(next++).text()).append('\n');
            }
        }
        if (ids.length == 0) b.append(INDENT).append("(no Java frames)\n");
        if (synchronizers || !s.lockedSynchronizers().isEmpty()) {
            b.append(INDENT).append("Locked ownable synchronizers:\n");
            for (String l : s.lockedSynchronizers()) Terminal.append(b.append(INDENT).append("  - "), l).append('\n');
            if (s.lockedSynchronizers().isEmpty()) b.append(INDENT).append("  - None\n");
        }
    }

    /** The Deadlock section: nothing when there is no cycle. */
    static List<String> deadlocks(List<Deadlock> cycles) { return deadlocks(cycles, DEADLOCK_SOURCE); }

    /** The Deadlock section, the cycles found by {@code source}: nothing when there is no cycle. */
    static List<String> deadlocks(List<Deadlock> cycles, String source) {
        if (cycles.isEmpty()) return List.of();
        List<String> out = new ArrayList<>();
        out.add("");
        out.add("Deadlock: " + cycles.size() + (cycles.size() == 1 ? " cycle" : " cycles") + ", from " + source);
        int n = 1;
        for (Deadlock d : cycles) {
            out.add("  cycle " + n++ + ":");
            for (DeadlockLink l : d.cycle()) {
                out.add("    \"" + escaped(l.thread()) + "\" waits for " + (l.kind().equals("monitor") ? "the monitor " : "the lock ")
                        + escaped(String.valueOf(l.lock())) + ", held by \"" + escaped(String.valueOf(l.owner())) + "\"");
            }
        }
        return out;
    }

    /** The text as a terminal may show it (the client's one terminal filter). */
    static String escaped(String text) { return Terminal.text(text); }
}
