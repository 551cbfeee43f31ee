package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Reads the text of {@link ToviaDataProvider#reportTovia()}: "IntervalTime, N,",
 * then one line per raw (system) monitor, then one per Java monitor, then
 * "reportcomplete", with no separator between lines. A monitor line is
 * "kind, contended%, acquisitions, non-recursive, contended, recursive,
 * counter4, counter5, held%, average hold,  name," (two blanks before the
 * name). A name may itself hold commas, so it ends at the first comma that
 * is followed by another monitor line or by the end mark.
 */
public final class LockReportParser {
    private LockReportParser() {}

    static final String INTERVAL = "IntervalTime, ";
    static final String END = "reportcomplete";
    static final String STOP = "Stopping RASK, ";
    static final String RAW = "systemMonitor";
    static final String JAVA = "javaMonitor";

    private static final String REAL = " *(-?(?:[0-9]+|inf|nan))";
    private static final String INT = " *(-?[0-9]+)";
    private static final Pattern HEAD = Pattern.compile(
        "(" + RAW + "|" + JAVA + ")," + REAL + "," + INT + "," + INT + "," + INT + "," + INT + "," + INT + ","
        + INT + "," + REAL + "," + REAL + ",  ");

    /** One monitor line, all eleven fields. */
    public record Monitor(String kind, double contendedPercent, int acquisitions, int nonRecursiveAcquisitions,
                          int contendedAcquisitions, int recursiveAcquisitions, int counter4, int counter5,
                          double heldPercent, double averageHoldTime, String name) {
        public boolean isRaw() { return RAW.equals(kind); }
    }

    /**
     * A report: the interval in cycle-counter ticks and the monitors of each
     * kind in report order (largest acquisition count first). When the
     * library stopped decoding, {@code stopMessage} holds its message (without
     * the final newline) and both lists are empty.
     */
    public record Report(long intervalTime, List<Monitor> rawMonitors, List<Monitor> javaMonitors,
                         String stopMessage) {
        public Report {
            rawMonitors = List.copyOf(rawMonitors);
            javaMonitors = List.copyOf(javaMonitors);
        }

        public boolean stopped() { return stopMessage != null; }
    }

    /**
     * The report in {@code text}; null for null or the empty text (no report).
     *
     * @throws IllegalArgumentException when the text is neither a report nor a stop message
     */
    public static Report parse(String text) {
        if (text == null || text.isEmpty()) return null;
        if (text.startsWith(STOP)) {
            String message = text.endsWith("\n") ? text.substring(0, text.length() - 1) : text;
            return new Report(0, List.of(), List.of(), message);
        }
        if (!text.startsWith(INTERVAL)) throw bad("no interval line", text, 0);
        int comma = text.indexOf(',', INTERVAL.length());
        if (comma < 0) throw bad("interval line without its comma", text, 0);
        long interval;
        try {
            interval = Long.parseLong(text.substring(INTERVAL.length(), comma));
        } catch (NumberFormatException e) {
            throw bad("interval not a number", text, INTERVAL.length());
        }
        List<Monitor> raw = new ArrayList<>();
        List<Monitor> java = new ArrayList<>();
        Matcher head = HEAD.matcher(text);
        int at = comma + 1;
        while (!isEnd(text, at)) {
            head.region(at, text.length());
            if (!head.lookingAt()) throw bad("neither a monitor line nor the end mark", text, at);
            int nameStart = head.end();
            int nameEnd = nameEnd(text, nameStart, head);
            head.region(at, text.length());
            head.lookingAt();  // the search for the name's end moved the matcher
            Monitor m = new Monitor(head.group(1), real(head.group(2)), Integer.parseInt(head.group(3)),
                                    Integer.parseInt(head.group(4)), Integer.parseInt(head.group(5)),
                                    Integer.parseInt(head.group(6)), Integer.parseInt(head.group(7)),
                                    Integer.parseInt(head.group(8)), real(head.group(9)), real(head.group(10)),
                                    text.substring(nameStart, nameEnd));
            (m.isRaw() ? raw : java).add(m);
            at = nameEnd + 1;
        }
        return new Report(interval, raw, java, null);
    }

    private static boolean isEnd(String text, int at) {
        return text.length() - at == END.length() && text.startsWith(END, at);
    }

    // Index of the comma that ends the name starting at `from`.
    private static int nameEnd(String text, int from, Matcher head) {
        for (int c = text.indexOf(',', from); c >= 0; c = text.indexOf(',', c + 1)) {
            if (isEnd(text, c + 1)) return c;
            head.region(c + 1, text.length());
            if (head.lookingAt()) return c;
        }
        throw bad("monitor name without its end", text, from);
    }

    private static double real(String s) {
        return switch (s) {
            case "inf" -> Double.POSITIVE_INFINITY;
            case "-inf" -> Double.NEGATIVE_INFINITY;
            case "nan", "-nan" -> Double.NaN;
            default -> Double.parseDouble(s);
        };
    }

    private static IllegalArgumentException bad(String what, String text, int at) {
        String near = text.substring(at, Math.min(text.length(), at + 60));
        return new IllegalArgumentException("lock report: " + what + " at " + at + ": \"" + near + "\"");
    }
}
