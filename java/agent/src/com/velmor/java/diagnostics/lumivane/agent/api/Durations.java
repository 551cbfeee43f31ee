package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Durations as people type them: "0", "500us", "10ms", "2s" (a bare number is milliseconds). */
public final class Durations {
    private static final Pattern FORM = Pattern.compile("(\\d{1,12})\\s*(ns|us|ms|s)?");

    private Durations() {}

    /** The duration in nanoseconds, or -1 when the text is not one. */
    public static long nanos(String text) {
        if (text == null) return -1;
        Matcher m = FORM.matcher(text.trim());
        if (!m.matches()) return -1;
        long n = Long.parseLong(m.group(1));
        String unit = m.group(2) == null ? "ms" : m.group(2);
        long scale = switch (unit) {
            case "ns" -> 1L;
            case "us" -> 1_000L;
            case "s" -> 1_000_000_000L;
            default -> 1_000_000L;
        };
        return n > Long.MAX_VALUE / scale ? -1 : n * scale;
    }

    /** E.g. "12.5 ms", "3 s", "800 us". */
    public static String text(long nanos) {
        if (nanos >= 10_000_000_000L) return String.format(java.util.Locale.ROOT, "%.0f s", nanos / 1e9);
        if (nanos >= 1_000_000_000L) return String.format(java.util.Locale.ROOT, "%.2f s", nanos / 1e9);
        if (nanos >= 1_000_000L) return String.format(java.util.Locale.ROOT, "%.1f ms", nanos / 1e6);
        if (nanos >= 1_000L) return String.format(java.util.Locale.ROOT, "%.0f us", nanos / 1e3);
        return nanos + " ns";
    }
}
