package com.velmor.java.diagnostics.lumivane.client;

import java.util.ArrayList;
import java.util.List;

/** A text table: columns padded to their widest cell, numbers right-aligned. */
final class Table {
    private final String[] headers;
    private final boolean[] right;
    private final List<String[]> rows = new ArrayList<>();

    /** Headers; a header starting with '>' marks a right-aligned column (the '>' is not shown). */
    Table(String... headers) {
        this.headers = new String[headers.length];
        this.right = new boolean[headers.length];
        for (int i = 0; i < headers.length; i++) {
            right[i] = headers[i].startsWith(">");
            this.headers[i] = right[i] ? headers[i].substring(1) : headers[i];
        }
    }

    Table row(Object... cells) {
        String[] r = new String[headers.length];
        for (int i = 0; i < r.length; i++) r[i] = i < cells.length && cells[i] != null ? cells[i].toString() : "";
        rows.add(r);
        return this;
    }

    boolean isEmpty() { return rows.isEmpty(); }

    /** The table's lines, each starting with the indent. */
    List<String> lines(String indent) {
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
        return b.toString().replaceAll("\\s+$", "");
    }
}
