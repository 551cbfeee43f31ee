package com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Reads the text of the VM's heap inspection (the DiagnosticCommand MBean's
 * gcClassHistogram, jcmd GC.class_histogram): a heading, one line
 * "  rank:  instances  bytes  name [(module)]" per class with instances, and
 * "Total  instances  bytes". Class names are the VM's external names
 * ("java.lang.String", "[I", "[Ljava.lang.Object;", a hidden class
 * "app.Main$$Lambda/0x0000000800c01000"); they become JVMTI signatures here
 * so that both sources name a class alike.
 */
public final class HeapInspectionParser {
    private static final Pattern CLASS_LINE =
        Pattern.compile("^\\s*\\d+:\\s+(\\d+)\\s+(\\d+)\\s+(\\S+)(?:\\s+\\(.*\\))?\\s*$");
    private static final Pattern TOTAL_LINE = Pattern.compile("^Total\\s+(\\d+)\\s+(\\d+)\\s*$");

    private HeapInspectionParser() {}

    /**
     * The class lines and the total.
     *
     * @throws IllegalArgumentException when the text has no total line or a line that reads as neither
     */
    public static ClassHistogramParser.Histogram parse(String text) {
        if (text == null) throw new IllegalArgumentException("no heap inspection text");
        List<ClassHistogramParser.ClassRecord> classes = new ArrayList<>();
        long total = -1;
        boolean inTable = false;
        for (String line : text.split("\n")) {
            if (line.startsWith("---")) {
                inTable = true;
                continue;
            }
            if (!inTable || line.isBlank()) continue;
            Matcher t = TOTAL_LINE.matcher(line);
            if (t.matches()) {
                total = number(t.group(2), line);
                break;
            }
            Matcher m = CLASS_LINE.matcher(line);
            if (!m.matches()) throw new IllegalArgumentException("not a heap inspection line: " + line);
            classes.add(new ClassHistogramParser.ClassRecord(signature(m.group(3)), number(m.group(2), line),
                                                             number(m.group(1), line)));
        }
        if (total < 0) throw new IllegalArgumentException("no total line in the heap inspection");
        return new ClassHistogramParser.Histogram(total, classes);
    }

    /**
     * The JVMTI signature of an external class name: "java.lang.String" is
     * "Ljava/lang/String;", an array name is already a descriptor with dots,
     * and the "/suffix" of a hidden class is ".suffix" in its signature.
     */
    public static String signature(String name) {
        if (name.startsWith("[")) return name.replace('.', '/');
        int hidden = name.indexOf('/');
        String base = hidden < 0 ? name : name.substring(0, hidden);
        String suffix = hidden < 0 ? "" : "." + name.substring(hidden + 1);
        return "L" + base.replace('.', '/') + suffix + ";";
    }

    private static long number(String field, String line) {
        try {
            return Long.parseLong(field);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad number in: " + line, e);
        }
    }
}
