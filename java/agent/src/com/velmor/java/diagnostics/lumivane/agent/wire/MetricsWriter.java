package com.velmor.java.diagnostics.lumivane.agent.wire;

/**
 * Writes metric families in one of the two exposition formats Prometheus
 * reads: the text format 0.0.4, or OpenMetrics 1.0.0 (the format its scrapes
 * ask for first). The families are named as in the text format: a counter's
 * name ends in _total, an info family's in _info; the writer derives the
 * OpenMetrics family name, adds its UNIT line, the counters' _created samples
 * and the closing "# EOF".
 */
public final class MetricsWriter {
    /** The Content-Type of the text format. */
    public static final String TEXT_TYPE = "text/plain; version=0.0.4; charset=utf-8";
    /** The Content-Type of OpenMetrics. */
    public static final String OPENMETRICS_TYPE = "application/openmetrics-text; version=1.0.0; charset=utf-8";

    private final StringBuilder out;
    private final boolean openMetrics;

    public MetricsWriter(boolean openMetrics) {
        this.openMetrics = openMetrics;
        this.out = new StringBuilder(16384);
    }

    public boolean openMetrics() { return openMetrics; }

    /** Whether an Accept header asks for OpenMetrics (with a quality above 0). */
    public static boolean wantsOpenMetrics(String accept) {
        if (accept == null) return false;
        for (String range : accept.split(",")) {
            String[] parts = range.trim().split(";");
            if (!parts[0].trim().equalsIgnoreCase("application/openmetrics-text")) continue;
            boolean refused = false;
            for (int i = 1; i < parts.length; i++) {
                String p = parts[i].trim();
                if (p.startsWith("q=")) {
                    try {
                        refused = Double.parseDouble(p.substring(2)) <= 0;
                    } catch (NumberFormatException e) {
                        refused = true;
                    }
                }
            }
            if (!refused) return true;
        }
        return false;
    }

    /**
     * HELP and TYPE (and in OpenMetrics UNIT) of a family. {@code type}: gauge,
     * counter, summary or info; {@code unit}: the base unit the name ends in, or null.
     */
    public MetricsWriter family(String name, String type, String unit, String help) {
        String familyName = name;
        String shownType = type;
        if (openMetrics) {
            if (type.equals("counter") && name.endsWith("_total")) familyName = name.substring(0, name.length() - 6);
            if (type.equals("info") && name.endsWith("_info")) familyName = name.substring(0, name.length() - 5);
        } else if (type.equals("info")) {
            shownType = "gauge";
        }
        out.append("# HELP ").append(familyName).append(' ').append(escapeHelp(help)).append('\n');
        out.append("# TYPE ").append(familyName).append(' ').append(shownType).append('\n');
        if (openMetrics && unit != null && familyName.endsWith("_" + unit)) {
            out.append("# UNIT ").append(familyName).append(' ').append(unit).append('\n');
        }
        return this;
    }

    /** One sample; {@code labels} alternate name and value, and may be empty. */
    public MetricsWriter sample(String name, double value, String... labels) {
        labels(name, labels);
        number(value);
        out.append('\n');
        return this;
    }

    /** One sample of a whole number, written exactly (beyond a double's 2^53 too). */
    public MetricsWriter sample(String name, long value, String... labels) {
        labels(name, labels);
        out.append(value).append('\n');
        return this;
    }

    private void labels(String name, String[] labels) {
        out.append(name);
        if (labels.length > 0) {
            out.append('{');
            for (int i = 0; i + 1 < labels.length; i += 2) {
                if (i > 0) out.append(',');
                out.append(labels[i]).append("=\"").append(escapeLabel(labels[i + 1])).append('"');
            }
            out.append('}');
        }
        out.append(' ');
    }

    /** The time a counter started counting (seconds since the epoch), in OpenMetrics only. */
    public MetricsWriter created(String counterName, double epochSeconds, String... labels) {
        if (!openMetrics || epochSeconds <= 0) return this;
        String base = counterName.endsWith("_total") ? counterName.substring(0, counterName.length() - 6) : counterName;
        return sample(base + "_created", epochSeconds, labels);
    }

    /** A sample text written by someone else's writer of the same format, with its "# EOF" left out. */
    public MetricsWriter append(String familiesText) {
        String t = familiesText;
        if (t.endsWith("# EOF\n")) t = t.substring(0, t.length() - 6);
        out.append(t);
        return this;
    }

    /** The whole text. */
    public String finish() {
        if (openMetrics) out.append("# EOF\n");
        return out.toString();
    }

    /** The families so far, without the end marker. */
    public String families() { return out.toString(); }

    private void number(double v) {
        if (Double.isNaN(v)) out.append("NaN");
        else if (Double.isInfinite(v)) out.append(v > 0 ? "+Inf" : "-Inf");
        else if (v == Math.rint(v) && Math.abs(v) < 1e15) out.append((long) v);
        else out.append(v);
    }

    /** A label value: backslash, double quote and line feed escaped. */
    static String escapeLabel(String s) {
        if (s.indexOf('\\') < 0 && s.indexOf('"') < 0 && s.indexOf('\n') < 0) return s;
        return s.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    }

    /** A help text: backslash and line feed escaped (and in OpenMetrics a double quote too). */
    String escapeHelp(String s) {
        String t = s.replace("\\", "\\\\").replace("\n", "\\n");
        return openMetrics ? t.replace("\"", "\\\"") : t;
    }
}
