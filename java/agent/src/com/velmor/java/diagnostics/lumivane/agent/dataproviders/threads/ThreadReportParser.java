package com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads;

import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * Parses the thread report of {@link ThreadDataProvider#getThreads} into
 * {@link ThreadRecord}s.
 *
 * <p>The report is records written back to back, each
 * {@code name@#priority@#state@#daemon@#count@#m1@#...mk@#contended@#} with
 * k = count owned-monitor signatures and a possibly empty contended-monitor
 * signature; so a record holds exactly 6 + count separators besides the
 * escaped ones inside its text fields.
 *
 * <p>A text field (a thread name, a monitor's class signature) never holds the
 * separator as such: the library writes each "@#" inside one as "\@#", and
 * leaves every other text as it is. So a field that ends with a backslash
 * before a separator goes on after it, and the parser reads the text back by
 * dropping the backslash before each "@#". A record is found as the shortest
 * run of name fields after which the next four fields read as a record header
 * (a decimal priority, one of the state texts, "0" or "1", and a count k
 * &gt;= 0); k signatures and the contended-monitor signature follow. An escaped
 * name cannot hold a header (each of its pieces but the last ends with a
 * backslash), so a name can neither forge a record nor swallow the next one.
 * Class signatures end with ';' or a primitive type letter, never with a
 * backslash, so theirs is never taken for a continuation. A name holding an
 * unescaped separator still comes back whole unless it holds a whole header.
 */
public final class ThreadReportParser {
    /** The separator between fields. */
    public static final String SEPARATOR = "@#";

    /** Written before a separator that belongs to a text field. */
    static final String ESCAPE = "\\";

    /** Every state text the report uses. */
    public static final Set<String> STATES = Collections.unmodifiableSet(new HashSet<>(List.of(
        "NEW", "ALIVE", "TERMINATED", "RUNNABLE", "WAITING", "WAITING INDEFINATELY", "WAITING WITH TIMEOUT",
        "SLEEPING", "OBJECT WAIT", "PARKED", "BLOCKED ON MONITOR EVENT", "SUSPENDED", "INTERRUPTED", "NATIVE")));

    private ThreadReportParser() {}

    /**
     * The records of a report, in report order.
     *
     * @throws IllegalArgumentException when the text is not a thread report
     */
    public static List<ThreadRecord> parse(String report) {
        List<String> f = split(report);
        List<ThreadRecord> records = new ArrayList<>();
        int at = 0;
        while (at < f.size()) {
            int nameEnd = headerAfterName(f, at);
            if (nameEnd < 0) throw new IllegalArgumentException("no thread record header after field " + at);
            int count = Integer.parseInt(f.get(nameEnd + 3));
            String name = unescape(String.join(SEPARATOR, f.subList(at, nameEnd)));
            int priority = Integer.parseInt(f.get(nameEnd));
            String state = f.get(nameEnd + 1);
            boolean daemon = f.get(nameEnd + 2).equals("1");
            int[] next = {nameEnd + 4};
            List<String> owned = new ArrayList<>(count);
            for (int i = 0; i < count; i++) owned.add(textField(f, next));
            String contended = textField(f, next);
            records.add(new ThreadRecord(name, priority, state, daemon, owned, contended.isEmpty() ? null : contended));
            at = next[0];
        }
        return records;
    }

    /**
     * The text field starting at field {@code at[0]}: that field and each
     * following one while the one before ends with the escape's backslash;
     * moves {@code at[0]} past it.
     */
    private static String textField(List<String> f, int[] at) {
        int from = at[0];
        int to = from;
        while (to < f.size() && f.get(to).endsWith(ESCAPE)) to++;
        if (to >= f.size()) throw new IllegalArgumentException("thread record cut short at field " + from);
        at[0] = to + 1;
        return unescape(String.join(SEPARATOR, f.subList(from, to + 1)));
    }

    /** A text field's own text: the backslash before each "@#" dropped. */
    static String unescape(String written) {
        return written.replace(ESCAPE + SEPARATOR, SEPARATOR);
    }

    /** Fields of the report: every text ended by a separator. */
    private static List<String> split(String report) {
        List<String> fields = new ArrayList<>();
        int from = 0;
        while (from < report.length()) {
            int sep = report.indexOf(SEPARATOR, from);
            if (sep < 0) throw new IllegalArgumentException("report does not end with " + SEPARATOR);
            fields.add(report.substring(from, sep));
            from = sep + SEPARATOR.length();
        }
        return fields;
    }

    /**
     * Index of the priority field of the record starting at {@code at}: the
     * smallest one after at least one name field whose header is well formed
     * and whose record fits in the report; -1 when there is none.
     */
    private static int headerAfterName(List<String> f, int at) {
        for (int p = at + 1; p + 4 < f.size(); p++) {
            if (!isInt(f.get(p)) || !STATES.contains(f.get(p + 1))) continue;
            String daemon = f.get(p + 2);
            if (!daemon.equals("0") && !daemon.equals("1")) continue;
            String count = f.get(p + 3);
            if (!isCount(count)) continue;
            long end = (long) p + 4 + Integer.parseInt(count);
            if (end < f.size()) return p;
        }
        return -1;
    }

    private static boolean isInt(String s) {
        if (s.isEmpty() || s.length() > 11) return false;
        try {
            Integer.parseInt(s);
            return true;
        } catch (NumberFormatException e) {
            return false;
        }
    }

    private static boolean isCount(String s) {
        return isInt(s) && !s.startsWith("-") && !s.startsWith("+");
    }
}
