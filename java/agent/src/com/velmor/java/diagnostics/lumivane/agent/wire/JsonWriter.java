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
 */
public final class JsonWriter {
    /** Deepest nesting written; an answer nested deeper is refused (a cycle, most likely). */
    public static final int MAX_DEPTH = 64;

    private final StringBuilder out = new StringBuilder(256);

    private JsonWriter() {}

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
            boolean first = true;
            for (Object e : (Collection<?>) v) {
                if (!first) out.append(',');
                first = false;
                value(e, depth + 1);
            }
            out.append(']');
        } else if (v instanceof Map) {
            out.append('{');
            boolean first = true;
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                if (!first) out.append(',');
                first = false;
                string(String.valueOf(e.getKey()));
                out.append(':');
                value(e.getValue(), depth + 1);
            }
            out.append('}');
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
            if (i > 0) out.append(',');
            if (c == long.class) out.append(((long[]) a)[i]);
            else if (c == int.class) out.append(((int[]) a)[i]);
            else if (c == double.class) real(((double[]) a)[i]);
            else value(Array.get(a, i), depth + 1);
        }
        out.append(']');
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
                keys[k] = w.out.append(':').toString();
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
        out.append('{');
        for (int k = 0; k < m.keys.length; k++) {
            Object v;
            try {
                v = m.accessors[k].invoke(r);
            } catch (IllegalAccessException | InvocationTargetException | RuntimeException e) {
                throw new UnwritableException("the field " + m.names[k] + " of "
                                              + r.getClass().getSimpleName() + " cannot be read");
            }
            if (k > 0) out.append(',');
            out.append(m.keys[k]);
            value(v, depth + 1);
        }
        out.append('}');
    }

    private void real(double d) {
        if (Double.isNaN(d)) out.append("\"NaN\"");
        else if (Double.isInfinite(d)) out.append(d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        else out.append(d);
    }

    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private void string(String s) {
        out.append('"');
        for (int i = 0, n = s.length(); i < n; i++) {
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

    /** A value that the channel does not carry. */
    public static final class UnwritableException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        UnwritableException(String message) { super(message); }
    }
}
