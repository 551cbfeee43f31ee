package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.api.ProfileStack;
import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import java.io.IOException;
import java.io.Writer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;

/**
 * A profile's distinct stacks as the client shows them: the methods by self
 * and total weight, and the folded-stack text that flamegraph.pl and
 * speedscope read ({@code root;...;leaf weight}, one line per stack). Each
 * pass is linear in the frames of all stacks.
 */
final class ProfileTree {
    /** One method's weight as the leaf (self) and anywhere in a stack, counted once per stack (total). */
    record MethodWeight(String method, long self, long total) {}

    private ProfileTree() {}

    static List<MethodWeight> methods(Profile p) {
        int n = p.frames().size();
        long[] self = new long[n];
        long[] total = new long[n];
        int[] seenIn = new int[n];
        Arrays.fill(seenIn, -1);
        int s = 0;
        for (ProfileStack st : p.stacks()) {
            int[] f = st.frames();
            if (f.length > 0) self[f[f.length - 1]] += st.weight();
            for (int id : f) {
                if (seenIn[id] != s) {
                    seenIn[id] = s;
                    total[id] += st.weight();
                }
            }
            s++;
        }
        List<MethodWeight> out = new ArrayList<>();
        for (int k = 0; k < n; k++) {
            if (total[k] > 0) out.add(new MethodWeight(p.frames().get(k), self[k], total[k]));
        }
        out.sort(new BySelf());
        return out;
    }

    private static final class BySelf implements Comparator<MethodWeight> {
        @Override public int compare(MethodWeight a, MethodWeight b) {
            int c = Long.compare(b.self(), a.self());
            if (c == 0) c = Long.compare(b.total(), a.total());
            return c != 0 ? c : a.method().compareTo(b.method());
        }
    }

    /** The folded stacks; frame names have ';' and white space replaced, which the format cannot hold. */
    static void writeFolded(Profile p, Writer w) throws IOException {
        String[] names = new String[p.frames().size()];
        for (int k = 0; k < names.length; k++) names[k] = foldable(p.frames().get(k));
        StringBuilder b = new StringBuilder(256);
        for (ProfileStack st : p.stacks()) {
            b.setLength(0);
            int[] f = st.frames();
            if (f.length == 0) b.append("(no frames)");
            for (int k = 0; k < f.length; k++) {
                if (k > 0) b.append(';');
                b.append(names[f[k]]);
            }
            b.append(' ').append(st.weight()).append('\n');
            w.write(b.toString());
        }
    }

    static String foldable(String frame) {
        StringBuilder b = null;
        for (int i = 0; i < frame.length(); i++) {
            char c = frame.charAt(i);
            boolean bad = c == ';' || Character.isWhitespace(c) || Terminal.escaped(c);
            if (bad && b == null) b = new StringBuilder(frame.length()).append(frame, 0, i);
            if (b != null) b.append(bad ? '_' : c);
        }
        return b == null ? frame : b.toString();
    }
}
