package com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Reads the report text of {@link ClassHistogramProvider#getClassHistogram()}. */
public final class ClassHistogramParser {
    static final String HEAP_LABEL = "heapused,";
    static final String CLASS_MARKER = "@@chd@@,";

    private ClassHistogramParser() {}

    /** One class line: the class's signature as the VM gives it ("Ljava/lang/String;", "[I"). */
    public static final class ClassRecord {
        public final String signature;
        public final long bytes;
        public final long objects;

        public ClassRecord(String signature, long bytes, long objects) {
            this.signature = signature;
            this.bytes = bytes;
            this.objects = objects;
        }

        @Override public String toString() { return signature + "," + bytes + "," + objects; }
    }

    /** The whole report: bytes of all objects and the class lines in report order. */
    public static final class Histogram {
        public final long heapUsed;
        public final List<ClassRecord> classes;

        public Histogram(long heapUsed, List<ClassRecord> classes) {
            this.heapUsed = heapUsed;
            this.classes = Collections.unmodifiableList(classes);
        }
    }

    /**
     * Parses a report. A class name may contain commas, so the two numbers are
     * taken from the end of the line.
     *
     * @throws IllegalArgumentException when the text is not a report
     */
    public static Histogram parse(String report) {
        if (report == null) throw new IllegalArgumentException("no report");
        String[] lines = report.split("\n", -1);
        if (lines.length < 2 || !lines[lines.length - 1].isEmpty()) {
            throw new IllegalArgumentException("report does not end with a newline");
        }
        if (!lines[0].startsWith(HEAP_LABEL)) throw new IllegalArgumentException("no heap line: " + lines[0]);
        long heapUsed = number(lines[0].substring(HEAP_LABEL.length()), lines[0]);
        List<ClassRecord> classes = new ArrayList<>(lines.length - 2);
        for (int i = 1; i < lines.length - 1; i++) {
            String line = lines[i];
            int objectsAt = line.lastIndexOf(',');
            int bytesAt = objectsAt > 0 ? line.lastIndexOf(',', objectsAt - 1) : -1;
            if (!line.startsWith(CLASS_MARKER) || bytesAt < CLASS_MARKER.length()) {
                throw new IllegalArgumentException("not a class line: " + line);
            }
            classes.add(new ClassRecord(line.substring(CLASS_MARKER.length(), bytesAt),
                                        number(line.substring(bytesAt + 1, objectsAt), line),
                                        number(line.substring(objectsAt + 1), line)));
        }
        return new Histogram(heapUsed, classes);
    }

    private static long number(String field, String line) {
        try {
            return Long.parseLong(field);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad number in: " + line, e);
        }
    }
}
