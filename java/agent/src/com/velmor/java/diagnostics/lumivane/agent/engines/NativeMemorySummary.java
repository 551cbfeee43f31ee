package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Reads the text of {@code VM.native_memory summary scale=b}: the total and
 * one category per "-  Name (reserved=N, committed=N" line, with the malloc
 * and mmap (or thread stack) figures of the lines below it. The counters are
 * reserved, committed, malloc and mmap-committed bytes.
 */
public final class NativeMemorySummary {
    public static final List<String> COUNTER_NAMES = List.of("RESERVED", "COMMITTED", "MALLOC", "MMAP COMMITTED");

    private static final Pattern SUMMARY = Pattern.compile("^Total: reserved=", Pattern.MULTILINE);
    private static final Pattern TOTAL = Pattern.compile("^Total: reserved=(\\d+), committed=(\\d+)");
    private static final Pattern CATEGORY = Pattern.compile("^-\\s+(.+?) \\(reserved=(\\d+), committed=(\\d+)");
    private static final Pattern MALLOC = Pattern.compile("\\(malloc=(\\d+)|^\\s+malloc: (\\d+)");
    private static final Pattern MAPPED = Pattern.compile("\\((?:mmap|stack): reserved=\\d+, committed=(\\d+)"
                                                          + "|^\\s+mmap:\\s+reserved=\\d+, committed=(\\d+)");

    private NativeMemorySummary() {}

    /** Whether the text is a summary, i.e. the VM tracks its native memory. */
    public static boolean isSummary(String text) {
        return text != null && SUMMARY.matcher(text).find();
    }

    /**
     * The categories under a "Total" root; null when the text is no summary.
     * A line is only matched against the patterns its words can fit (a scrape
     * reads the summary: two dozen categories, a hundred lines).
     */
    public static List<MemoryCategory> parse(String text) {
        if (!isSummary(text)) return null;
        MemoryTree tree = new MemoryTree();
        String name = null;
        long[] figures = null;
        int total = -1;
        Matcher t = TOTAL.matcher("");
        Matcher c = CATEGORY.matcher("");
        Matcher ml = MALLOC.matcher("");
        Matcher mm = MAPPED.matcher("");
        for (String line : text.split("\n")) {
            boolean head = line.startsWith("Total: ") && t.reset(line).lookingAt();
            boolean cat = !head && line.startsWith("-") && c.reset(line).lookingAt();
            if (head || cat) {
                if (name != null) total = flush(tree, total, name, figures);
                name = head ? "Total" : c.group(1).trim();
                Matcher m = head ? t : c;
                int g = head ? 1 : 2;
                figures = new long[] {Long.parseLong(m.group(g)), Long.parseLong(m.group(g + 1)), 0, 0};
                continue;
            }
            if (figures == null) continue;
            if (line.contains("malloc") && ml.reset(line).find()) {
                figures[2] += Long.parseLong(ml.group(1) != null ? ml.group(1) : ml.group(2));
            }
            if (line.contains("committed=") && mm.reset(line).find()) {
                figures[3] += Long.parseLong(mm.group(1) != null ? mm.group(1) : mm.group(2));
            }
        }
        if (name != null) flush(tree, total, name, figures);
        return tree.categories();
    }

    // Adds the category read so far; the first one (the total) is the root of the others.
    private static int flush(MemoryTree tree, int total, String name, long[] f) {
        int i = tree.add(total, name, f[0], f[1], f[2], f[3]);
        return total < 0 ? i : total;
    }
}
