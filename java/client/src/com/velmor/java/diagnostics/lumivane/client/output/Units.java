package com.velmor.java.diagnostics.lumivane.client.output;

import java.util.Locale;

/** Figures in human units. */
public final class Units {
    private Units() {}

    /** 1536 -> "1.5 KiB"; below 1 KiB the plain byte count. */
    public static String bytes(long n) {
        if (n < 1024 && n > -1024) return n + " B";
        String[] units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        double v = n;
        int u = -1;
        while (Math.abs(v) >= 1024 && u < units.length - 1) {
            v /= 1024;
            u++;
        }
        return String.format(Locale.ROOT, "%.1f %s", v, units[u]);
    }

    /** Nanoseconds as seconds with millisecond digits, or minutes and seconds past an hour's worth. */
    public static String duration(long nanos) {
        double s = nanos / 1e9;
        if (s < 3600) return String.format(Locale.ROOT, "%.3f s", s);
        long whole = (long) s;
        return String.format(Locale.ROOT, "%d h %02d min %02d s", whole / 3600, whole / 60 % 60, whole % 60);
    }

    /**
     * 1234567 -> "1,234,567", as String.format("%,d") in the root locale writes
     * it, without the formatter: a histogram has two of these per class.
     */
    public static String count(long n) {
        String digits = Long.toString(n);
        int sign = n < 0 ? 1 : 0;
        int len = digits.length() - sign;
        if (len <= 3) return digits;
        StringBuilder b = new StringBuilder(digits.length() + (len - 1) / 3);
        b.append(digits, 0, sign);
        int first = len % 3 == 0 ? 3 : len % 3;
        b.append(digits, sign, sign + first);
        for (int i = sign + first; i < digits.length(); i += 3) b.append(',').append(digits, i, i + 3);
        return b.toString();
    }

    public static String percent(double p) { return String.format(Locale.ROOT, "%.1f%%", p); }
}
