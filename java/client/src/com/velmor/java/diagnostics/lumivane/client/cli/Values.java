package com.velmor.java.diagnostics.lumivane.client.cli;

import java.util.HashMap;
import java.util.Map;

/**
 * The values a parsed line gave its command and the commands above it:
 * options by their long name, parameters by their label; defaults filled in.
 * Every value was checked against its option's kind while parsing.
 */
public final class Values {
    private final Map<String, String> values = new HashMap<>();

    void put(String key, String value) { values.put(key, value); }

    boolean has(String key) { return values.containsKey(key); }

    /** Whether the flag was given (as --flag or --flag=true). */
    public boolean flag(String name) { return "true".equals(values.get(name)); }

    /** The value given or defaulted, or null. */
    public String text(String key) { return values.get(key); }

    /** The value of an integer option, given or defaulted. */
    public int integer(String name) {
        String v = values.get(name);
        if (v == null) throw new IllegalStateException("the option " + name + " has no value and no default");
        return Integer.parseInt(v);
    }
}
