package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import java.util.ArrayList;
import java.util.List;

/** Builds a category list in which each category names its parent, first child and next sibling. */
final class MemoryTree {
    private record Node(String name, long[] counters, int parent) {}

    private final List<Node> nodes = new ArrayList<>();

    /** Adds a category under the given parent (-1: a root); answers its index. */
    int add(int parent, String name, long c1, long c2, long c3, long c4) {
        nodes.add(new Node(name, new long[] {c1, c2, c3, c4}, parent));
        return nodes.size() - 1;
    }

    boolean isEmpty() { return nodes.isEmpty(); }

    List<MemoryCategory> categories() {
        int n = nodes.size();
        long[] firstChild = new long[n];
        long[] nextSibling = new long[n];
        java.util.Arrays.fill(firstChild, -1);
        java.util.Arrays.fill(nextSibling, -1);
        int[] lastChild = new int[n];
        java.util.Arrays.fill(lastChild, -1);
        int lastRoot = -1;
        for (int i = 0; i < n; i++) {
            int p = nodes.get(i).parent();
            int prev = p < 0 ? lastRoot : lastChild[p];
            if (prev >= 0) nextSibling[prev] = i;
            else if (p >= 0) firstChild[p] = i;
            if (p < 0) lastRoot = i;
            else lastChild[p] = i;
        }
        List<MemoryCategory> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            Node d = nodes.get(i);
            long[] c = d.counters();
            out.add(new MemoryCategory(d.name(), c[0], c[1], c[2], c[3], d.parent(), firstChild[i], nextSibling[i]));
        }
        return out;
    }
}
