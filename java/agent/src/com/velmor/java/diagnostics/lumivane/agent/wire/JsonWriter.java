package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.lang.reflect.Array;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.RecordComponent;
import java.util.Base64;
import java.util.Collection;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalDouble;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * Writes an answer of the channel as JSON text. The output is pure ASCII:
 * every other character, and every control character, is a \\u escape, so
 * that any Java string (a thread name with an unpaired surrogate too) comes
 * back exactly and no byte of the answer needs an encoder.
 *
 * Carried: null, String, Character, Boolean, the boxed integer types, Float
 * and Double (NaN and the infinities as the strings "NaN", "Infinity" and
 * "-Infinity", which the client's reader takes for numbers), enums (by name),
 * byte[] (Base64), the other primitive arrays, object arrays, collections,
 * maps (keys as text), Optional and its primitive forms (empty as null) and
 * records (by component name). Anything else is refused, so that a new
 * answer type fails loudly in its first test instead of travelling garbled.
 *
 * <p>The same writer makes the documents the client prints for --json
 * ({@link #document}): indented, two spaces per object level, arrays on the
 * line of their opening bracket ({@code "key" : [ {}, {} ]}), text kept as it
 * is except the quote, the backslash, the control characters (C0 as
 * \\b \\t \\n \\f \\r or \\u00XX, DEL as \\u007F, C1 as \\u0080 to
 * \\u009f) and the UTF-16 units a terminal would act on or that change how
 * a line reads (format characters such as the bidirectional overrides, the
 * line and paragraph separators, surrogates: \\uxxxx in small letters), so
 * that no text from the target reaches a terminal raw and a JSON reader still
 * gets the exact text back. The client's terminal filter escapes the same.
 */
public final class JsonWriter {
    /** Deepest nesting written; an answer nested deeper is refused (a cycle, most likely). */
    public static final int MAX_DEPTH = 64;

    private final StringBuilder out;
    /** The --json document's layout and escapes instead of the channel's. */
    private final boolean document;
    /** Objects open around the value being written (the document's indentation). */
    private int level;

    private JsonWriter() { this(new StringBuilder(256), false); }

    private JsonWriter(StringBuilder out, boolean document) {
        this.out = out;
        this.document = document;
    }

    /** The --json document of a value, without a line end. */
    public static String document(Object value) {
        JsonWriter w = new JsonWriter(new StringBuilder(1024), true);
        w.value(value, 0);
        return w.out.toString();
    }

    /** The JSON text of a value. */
    public static String write(Object value) {
        JsonWriter w = new JsonWriter();
        w.value(value, 0);
        return w.out.toString();
    }

    /** Appends the JSON text of a value to {@code out}. */
    public static void writeTo(StringBuilder out, Object value) {
        JsonWriter w = new JsonWriter();
        w.value(value, 0);
        out.append(w.out);
    }

    private void value(Object v, int depth) {
        if (depth > MAX_DEPTH) throw new UnwritableException("the answer is nested more than " + MAX_DEPTH + " levels deep");
        if (v == null) {
            out.append("null");
        } else if (v instanceof String) {
            string((String) v);
        } else if (v instanceof Boolean) {
            out.append(((Boolean) v).booleanValue() ? "true" : "false");
        } else if (v instanceof Integer || v instanceof Long || v instanceof Short || v instanceof Byte) {
            out.append(((Number) v).longValue());
        } else if (v instanceof Double || v instanceof Float) {
            real(((Number) v).doubleValue());
        } else if (v instanceof Character) {
            string(v.toString());
        } else if (v instanceof Enum) {
            string(((Enum<?>) v).name());
        } else if (v instanceof byte[]) {
            out.append('"').append(Base64.getEncoder().encodeToString((byte[]) v)).append('"');
        } else if (v.getClass().isArray()) {
            array(v, depth);
        } else if (v instanceof Collection) {
            out.append('[');
            int n = 0;
            for (Object e : (Collection<?>) v) {
                element(n++);
                value(e, depth + 1);
            }
            endArray(n);
        } else if (v instanceof Map) {
            startObject();
            int n = 0;
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                key(n++);
                string(String.valueOf(e.getKey()));
                out.append(document ? " : " : ":");
                value(e.getValue(), depth + 1);
            }
            endObject(n);
        } else if (v instanceof Optional) {
            value(((Optional<?>) v).orElse(null), depth + 1);
        } else if (v instanceof OptionalLong) {
            OptionalLong o = (OptionalLong) v;
            value(o.isPresent() ? Long.valueOf(o.getAsLong()) : null, depth);
        } else if (v instanceof OptionalInt) {
            OptionalInt o = (OptionalInt) v;
            value(o.isPresent() ? Integer.valueOf(o.getAsInt()) : null, depth);
        } else if (v instanceof OptionalDouble) {
            OptionalDouble o = (OptionalDouble) v;
            value(o.isPresent() ? Double.valueOf(o.getAsDouble()) : null, depth);
        } else if (v instanceof Record) {
            record((Record) v, depth);
        } else {
            throw new UnwritableException("an answer of type " + v.getClass().getName() + " cannot travel over the channel");
        }
    }

    private void array(Object a, int depth) {
        int n = Array.getLength(a);
        out.append('[');
        Class<?> c = a.getClass().getComponentType();
        for (int i = 0; i < n; i++) {
            element(i);
            if (c == long.class) out.append(((long[]) a)[i]);
            else if (c == int.class) out.append(((int[]) a)[i]);
            else if (c == double.class) real(((double[]) a)[i]);
            else value(Array.get(a, i), depth + 1);
        }
        endArray(n);
    }

    // The layout: nothing between the channel's tokens; the document's as described above.
    private void element(int index) {
        if (index > 0) out.append(',');
        if (document) out.append(' ');
    }

    private void endArray(int count) {
        if (document) out.append(' ');
        out.append(']');
    }

    private void startObject() {
        out.append('{');
        level++;
    }

    private void key(int index) {
        if (index > 0) out.append(',');
        if (document) newLine(level);
    }

    private void endObject(int count) {
        level--;
        if (document) {
            if (count > 0) newLine(level);
            else out.append(' ');
        }
        out.append('}');
    }

    private void newLine(int indent) {
        out.append('\n');
        for (int i = 0; i < indent; i++) out.append("  ");
    }

    /** A record class's member names, as JSON keys, and accessors: looked up once per class, not once per record. */
    private static final class Members {
        final String[] names;
        final String[] keys;
        final Method[] accessors;
        final String failure;

        Members(Class<?> c) {
            RecordComponent[] rc = c.getRecordComponents();
            names = new String[rc.length];
            keys = new String[rc.length];
            accessors = new Method[rc.length];
            String failed = null;
            for (int k = 0; k < rc.length; k++) {
                names[k] = rc[k].getName();
                JsonWriter w = new JsonWriter();
                w.string(names[k]);
                keys[k] = w.out.toString();
                try {
                    accessors[k] = rc[k].getAccessor();
                    accessors[k].setAccessible(true);
                } catch (RuntimeException e) {
                    if (failed == null) failed = "the field " + rc[k].getName() + " of " + c.getSimpleName() + " cannot be read";
                }
            }
            failure = failed;
        }
    }

    private static final ClassValue<Members> MEMBERS = new ClassValue<>() {
        @Override protected Members computeValue(Class<?> c) { return new Members(c); }
    };

    private void record(Record r, int depth) {
        Members m = MEMBERS.get(r.getClass());
        if (m.failure != null) throw new UnwritableException(m.failure);
        startObject();
        for (int k = 0; k < m.keys.length; k++) {
            Object v;
            try {
                v = m.accessors[k].invoke(r);
            } catch (IllegalAccessException | InvocationTargetException | RuntimeException e) {
                throw new UnwritableException("the field " + m.names[k] + " of "
                                              + r.getClass().getSimpleName() + " cannot be read");
            }
            key(k);
            // A record's names are Java identifiers: the same text in both styles.
            out.append(m.keys[k]).append(document ? " : " : ":");
            value(v, depth + 1);
        }
        endObject(m.keys.length);
    }

    private void real(double d) {
        if (Double.isNaN(d)) out.append("\"NaN\"");
        else if (Double.isInfinite(d)) out.append(d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        else out.append(d);
    }

    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private static final char[] UPPER_HEX = "0123456789ABCDEF".toCharArray();

    private void string(String s) {
        if (document) {
            documentString(s);
            return;
        }
        out.append('"');
        // Most texts (a dump's frames, class names) need no escape: their plain start goes in one copy.
        int n = s.length();
        int plain = 0;
        while (plain < n) {
            char c = s.charAt(plain);
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') break;
            plain++;
        }
        out.append(s, 0, plain);
        for (int i = plain; i < n; i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (c >= 0x20 && c < 0x7f) {
                out.append(c);
            } else if (c == '\n') {
                out.append("\\n");
            } else if (c == '\t') {
                out.append("\\t");
            } else {
                out.append("\\u").append(HEX[c >> 12 & 15]).append(HEX[c >> 8 & 15]).append(HEX[c >> 4 & 15]).append(HEX[c & 15]);
            }
        }
        out.append('"');
    }

    /** The document's text: only the quote, the backslash and the control characters escaped. */
    private void documentString(String s) {
        out.append('"');
        for (int i = 0, n = s.length(); i < n; i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (c >= 0x20 && c < 0x7f || c > 0x9f && !reordering(c)) {
                out.append(c);
            } else if (c == '\b') {
                out.append("\\b");
            } else if (c == '\t') {
                out.append("\\t");
            } else if (c == '\n') {
                out.append("\\n");
            } else if (c == '\f') {
                out.append("\\f");
            } else if (c == '\r') {
                out.append("\\r");
            } else {
                // C0 and DEL in capitals, the rest in small letters: the text --json has always printed.
                char[] hex = c >= 0x80 ? HEX : UPPER_HEX;
                out.append("\\u").append(hex[c >> 12 & 15]).append(hex[c >> 8 & 15]).append(hex[c >> 4 & 15]).append(hex[c & 15]);
            }
        }
        out.append('"');
    }

    /** A UTF-16 unit past the C1 controls that would reorder, hide or break what a terminal shows, or half a pair. */
    private static boolean reordering(char c) {
        int type = Character.getType(c);
        return type == Character.FORMAT || type == Character.LINE_SEPARATOR || type == Character.PARAGRAPH_SEPARATOR
               || type == Character.SURROGATE;
    }

    /** A value that the channel does not carry. */
    public static final class UnwritableException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        UnwritableException(String message) { super(message); }
    }
}
