package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.sun.management.HotSpotDiagnosticMXBean;
import com.sun.management.VMOption;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The dump settings of a HotSpot VM: its manageable heap dump flags, read and
 * written through the HotSpotDiagnosticMXBean. A set text is
 * {@code Flag=value[,Flag=value]}; every item is checked before any flag
 * changes, and a flag the VM refuses half-way puts back the ones already
 * changed. Reset restores the values seen when this object was made (when the
 * agent started in the VM).
 */
public final class HotSpotDumpFlags {
    /** The flags handled, in display order; the VM may lack some (HeapDumpGzipLevel before JDK 17). */
    static final List<String> NAMES = List.of("HeapDumpOnOutOfMemoryError", "HeapDumpPath", "HeapDumpBeforeFullGC",
                                              "HeapDumpAfterFullGC", "HeapDumpGzipLevel");

    /** Reads and writes one VM flag. */
    public interface Flags {
        /** The flag's value, or null when the VM has no such writeable flag. */
        String get(String name);

        /** Sets the flag; IllegalArgumentException with the VM's reason when it refuses. */
        void set(String name, String value);
    }

    private final Flags flags;
    private final Map<String, String> initial;

    public HotSpotDumpFlags(Flags flags) {
        this.flags = flags;
        Map<String, String> seen = new LinkedHashMap<>();
        for (String n : NAMES) {
            String v = flags.get(n);
            if (v != null) seen.put(n, v);
        }
        this.initial = seen;
    }

    /** The platform's flags, or null when the VM has no HotSpotDiagnosticMXBean. */
    public static HotSpotDumpFlags ofPlatform() {
        HotSpotDiagnosticMXBean bean;
        try {
            bean = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
        } catch (IllegalArgumentException | LinkageError e) {
            return null;
        }
        if (bean == null) return null;
        HotSpotDumpFlags f = new HotSpotDumpFlags(new Flags() {
            @Override public String get(String name) {
                try {
                    VMOption o = bean.getVMOption(name);
                    return o.isWriteable() ? o.getValue() : null;
                } catch (IllegalArgumentException e) {
                    return null;
                }
            }

            @Override public void set(String name, String value) { bean.setVMOption(name, value); }
        });
        return f.initial.isEmpty() ? null : f;
    }

    /** The flags this VM has, in display order. */
    public List<String> names() { return List.copyOf(initial.keySet()); }

    /**
     * One "Flag=value" line per flag. A line break in a value (a HeapDumpPath
     * given on the VM's command line) is written as \x0a or \x0d, so that it
     * cannot forge another setting's line.
     */
    public String query() {
        List<String> lines = new ArrayList<>();
        for (String n : initial.keySet()) {
            String v = flags.get(n);
            lines.add(n + "=" + (v == null ? "" : v.replace("\n", "\\x0a").replace("\r", "\\x0d")));
        }
        return String.join("\n", lines);
    }

    public Outcome<String> set(String text) {
        Map<String, String> wanted = new LinkedHashMap<>();
        if (text == null || text.isBlank()) return refuse("no dump option given");
        for (String raw : text.split(",", -1)) {
            String item = raw.trim();
            int eq = item.indexOf('=');
            if (eq <= 0) return refuse("\"" + item + "\" is not Flag=value");
            String name = item.substring(0, eq).trim();
            String value = item.substring(eq + 1).trim();
            if (!initial.containsKey(name)) return refuse("unknown dump option " + name);
            if (!valid(name, value)) return refuse("bad value \"" + value + "\" for " + name);
            if (wanted.put(name, value) != null) return refuse(name + " is given twice");
        }
        return apply(wanted);
    }

    /** Puts every flag back to its value when the agent started. */
    public Outcome<String> reset() { return apply(initial); }

    private Outcome<String> apply(Map<String, String> wanted) {
        Map<String, String> before = new LinkedHashMap<>();
        for (Map.Entry<String, String> e : wanted.entrySet()) {
            String old = flags.get(e.getKey());
            try {
                flags.set(e.getKey(), e.getValue());
                before.put(e.getKey(), old);
            } catch (IllegalArgumentException ex) {
                for (Map.Entry<String, String> b : before.entrySet()) {
                    try {
                        flags.set(b.getKey(), b.getValue());
                    } catch (IllegalArgumentException ignored) {
                        // it took this value a moment ago
                    }
                }
                return Outcome.failed("the VM refused " + e.getKey() + "=" + e.getValue() + " (" + ex.getMessage()
                                      + "); nothing was changed");
            }
        }
        return Outcome.ok(query());
    }

    private Outcome<String> refuse(String why) {
        return Outcome.failed(why + "; nothing was changed; valid: " + String.join(", ", validForms()));
    }

    /** E.g. "HeapDumpOnOutOfMemoryError=true|false". */
    List<String> validForms() {
        List<String> forms = new ArrayList<>();
        for (String n : initial.keySet()) forms.add(n + "=" + form(n));
        return forms;
    }

    private static String form(String name) {
        return switch (name) {
            case "HeapDumpPath" -> "PATH";
            case "HeapDumpGzipLevel" -> "0..9";
            default -> "true|false";
        };
    }

    static boolean valid(String name, String value) {
        return switch (name) {
            case "HeapDumpPath" -> value.indexOf('\n') < 0 && value.indexOf('\0') < 0;
            case "HeapDumpGzipLevel" -> value.matches("[0-9]");
            default -> value.equals("true") || value.equals("false");
        };
    }
}
