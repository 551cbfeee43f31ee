package com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Reads the text of {@link MemoryCounterDataProvider#getMemoryCounters()}:
 * lines "memcounterinfo, name, c1, c2, c3, c4, l1, l2, l3". The name may hold
 * ", " itself, so the eight numbers are taken from the end of the line.
 */
public final class MemoryCounterParser {
    private static final String PREFIX = "memcounterinfo, ";
    private static final String SEPARATOR = ", ";

    private MemoryCounterParser() {}

    /** One category: its name, four counters and the indexes of three linked categories (-1: none). */
    public static final class Category {
        public final String name;
        public final long[] counters;
        public final int[] links;

        Category(String name, long[] counters, int[] links) {
            this.name = name;
            this.counters = counters;
            this.links = links;
        }
    }

    /** The categories of the text in order; empty for null; null when a line does not parse. */
    public static List<Category> parse(String text) {
        if (text == null) return Collections.emptyList();
        List<Category> result = new ArrayList<>();
        for (String line : text.split("\n")) {
            if (line.isEmpty()) continue;
            Category c = parseLine(line);
            if (c == null) return null;
            result.add(c);
        }
        return result;
    }

    /** One line (without its newline), or null when it does not parse. */
    public static Category parseLine(String line) {
        if (!line.startsWith(PREFIX)) return null;
        String rest = line.substring(PREFIX.length());
        long[] numbers = new long[7];
        int end = rest.length();
        for (int i = numbers.length - 1; i >= 0; i--) {
            int sep = rest.lastIndexOf(SEPARATOR, end - 1);
            if (sep < 0) return null;
            try {
                numbers[i] = Long.parseLong(rest.substring(sep + SEPARATOR.length(), end));
            } catch (NumberFormatException e) {
                return null;
            }
            end = sep;
        }
        long[] counters = {numbers[0], numbers[1], numbers[2], numbers[3]};
        int[] links = new int[3];
        for (int i = 0; i < 3; i++) {
            if (numbers[4 + i] < -1 || numbers[4 + i] > Integer.MAX_VALUE) return null;
            links[i] = (int) numbers[4 + i];
        }
        return new Category(rest.substring(0, end), counters, links);
    }
}
