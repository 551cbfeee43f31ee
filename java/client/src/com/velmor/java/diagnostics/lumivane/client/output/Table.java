package com.velmor.java.diagnostics.lumivane.client.output;

import java.util.ArrayList;
import java.util.List;

/**
 * A text table: columns padded to their widest cell, numbers right-aligned.
 *
 * <p>Cells come from the target VM (thread names, class names, command lines
 * of other users' VMs), so a cell is shown as visible text through
 * {@link Terminal} (controls, Unicode format and separator characters
 * escaped), and a cell wider
 * than {@link #MAX_CELL} characters is cut, its end marked with "...". The
 * whole text stays in the commands' --json output.
 */
public final class Table {
    /** The widest a cell is shown, its cut mark included. */
    static final int MAX_CELL = 120;
    static final String CUT_MARK = "...";

    private final String[] headers;
    private final boolean[] right;
    private final List<String[]> rows = new ArrayList<>();

    /** Headers; a header starting with '>' marks a right-aligned column (the '>' is not shown). */
    public Table(String... headers) {
        this.headers = new String[headers.length];
        this.right = new boolean[headers.length];
        for (int i = 0; i < headers.length; i++) {
            right[i] = headers[i].startsWith(">");
            this.headers[i] = right[i] ? headers[i].substring(1) : headers[i];
        }
    }

    public Table row(Object... cells) {
        String[] r = new String[headers.length];
        for (int i = 0; i < r.length; i++) r[i] = i < cells.length && cells[i] != null ? shown(cells[i].toString()) : "";
        rows.add(r);
        return this;
    }

    boolean isEmpty() { return rows.isEmpty(); }

    /** The table's lines, each starting with the indent. */
    public List<String> lines(String indent) {
        int[] width = new int[headers.length];
        for (int i = 0; i < headers.length; i++) width[i] = headers[i].length();
        for (String[] r : rows) {
            for (int i = 0; i < r.length; i++) width[i] = Math.max(width[i], r[i].length());
        }
        List<String> out = new ArrayList<>();
        out.add(format(indent, headers, width));
        for (String[] r : rows) out.add(format(indent, r, width));
        return out;
    }

    private String format(String indent, String[] cells, int[] width) {
        StringBuilder b = new StringBuilder(indent);
        for (int i = 0; i < cells.length; i++) {
            if (i > 0) b.append("  ");
            String c = cells[i];
            int pad = width[i] - c.length();
            if (right[i]) b.append(" ".repeat(pad)).append(c);
            else if (i < cells.length - 1) b.append(c).append(" ".repeat(pad));
            else b.append(c);
        }
        // Trailing padding goes; a shown cell holds no other white space
        // that a line could end with (control characters are escaped).
        int end = b.length();
        while (end > 0 && b.charAt(end - 1) == ' ') end--;
        b.setLength(end);
        return b.toString();
    }

    /**
     * A cell as shown: control characters escaped, at most {@link #MAX_CELL}
     * characters. Reads no further into the text than the shown part needs,
     * so a name of any length costs the same.
     */
    static String shown(String text) {
        // Most cells are short plain text: shown as they are, not copied (Terminal answers the same string then).
        if (text.length() <= MAX_CELL && Terminal.text(text) == text) return text;
        StringBuilder b = new StringBuilder(Math.min(text.length(), MAX_CELL) + 8);
        int fits = 0;  // length of b up to the last whole piece that leaves room for the cut mark
        for (int i = 0; i < text.length(); ) {
            int cp = text.codePointAt(i);
            i += Character.charCount(cp);
            Terminal.append(b, cp);
            if (b.length() > MAX_CELL) {
                b.setLength(fits);
                return b.append(CUT_MARK).toString();
            }
            if (b.length() <= MAX_CELL - CUT_MARK.length()) fits = b.length();
        }
        return b.toString();
    }

    /** What a terminal may act on instead of showing, or what changes how a line reads (see {@link Terminal}). */
    static boolean isControl(int cp) { return Terminal.escaped(cp); }
}
