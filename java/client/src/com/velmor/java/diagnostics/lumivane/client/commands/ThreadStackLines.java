package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.DeadlockLink;
import com.velmor.java.diagnostics.lumivane.agent.api.StackFrame;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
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
 * Thread stacks and deadlock cycles as text lines, in the words jstack users
 * know ({@code at pkg.Class.method(File.java:123)}, {@code - locked ...}).
 * Every text from the target has its control characters escaped.
 */
final class ThreadStackLines {
    static final String SOURCE = JsonRecords.STACK_SOURCE;
    static final String DEADLOCK_SOURCE = JsonRecords.DEADLOCK_SOURCE;
    static final String INDENT = "      ";

    /** The stacks not yet shown, by thread name. */
    private final Map<String, Deque<ThreadStack>> byName = new HashMap<>();

    ThreadStackLines(List<ThreadStack> stacks) {
        for (ThreadStack s : stacks) {
            Deque<ThreadStack> q = byName.get(s.name());
            if (q == null) byName.put(s.name(), q = new ArrayDeque<>());
            q.add(s);
        }
    }

    /**
     * The stack of the listed thread: the report's rows carry no thread id,
     * so threads are matched by name, among threads of one name by state
     * first; a thread that started after the stacks were taken shows none.
     */
    List<String> linesFor(ThreadEntry e) {
        Deque<ThreadStack> q = byName.get(e.name());
        if (q == null || q.isEmpty()) return List.of(INDENT + "(no stack: the thread ended or started meanwhile)");
        ThreadStack pick = null;
        for (Iterator<ThreadStack> it = q.iterator(); it.hasNext();) {
            ThreadStack s = it.next();
            if (s.state().equals(e.state())) {
                pick = s;
                it.remove();
                break;
            }
        }
        if (pick == null) pick = q.poll();
        return lines(pick, INDENT);
    }

    /** One stack, each frame and lock line under the given indent. */
    static List<String> lines(ThreadStack s, String indent) {
        List<String> out = new ArrayList<>(s.frames().size() + 2);
        for (StackFrame f : s.frames()) {
            out.add(indent + "at " + escaped(f.frame()));
            for (String l : f.locks()) out.add(indent + "  " + escaped(l));
        }
        if (s.frames().isEmpty()) out.add(indent + "(no Java frames)");
        if (!s.lockedSynchronizers().isEmpty()) {
            out.add(indent + "Locked ownable synchronizers:");
            for (String l : s.lockedSynchronizers()) out.add(indent + "  - " + escaped(l));
        }
        return out;
    }

    /** The Deadlock section: nothing when there is no cycle. */
    static List<String> deadlocks(List<Deadlock> cycles) {
        if (cycles.isEmpty()) return List.of();
        List<String> out = new ArrayList<>();
        out.add("");
        out.add("Deadlock: " + cycles.size() + (cycles.size() == 1 ? " cycle" : " cycles") + ", from " + DEADLOCK_SOURCE);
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
