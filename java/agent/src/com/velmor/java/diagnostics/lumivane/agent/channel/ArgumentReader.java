package com.velmor.java.diagnostics.lumivane.agent.channel;

import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.ParameterizedType;
import java.lang.reflect.RecordComponent;
import java.lang.reflect.Type;
import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Base64;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;

/**
 * Turns a request argument, as {@link JsonReader} read it, into the Java type
 * of the operation's parameter: the primitives and their boxes (integers
 * exactly and in range), String, enums by name, byte[] from Base64 text, the
 * other primitive arrays, lists, maps with text keys, Optional and records
 * (by component name; an absent component is null, or zero for a primitive).
 * A value that does not fit is refused with the parameter it was meant for.
 */
final class ArgumentReader {
    private ArgumentReader() {}

    static Object convert(Object v, Type type, String what) {
        if (type instanceof Class) return toClass(v, (Class<?>) type, what);
        if (type instanceof ParameterizedType) {
            ParameterizedType p = (ParameterizedType) type;
            Class<?> raw = (Class<?>) p.getRawType();
            Type[] a = p.getActualTypeArguments();
            if (raw == List.class || raw == java.util.Collection.class) {
                if (v == null) return null;
                List<Object> out = new ArrayList<>();
                int k = 0;
                for (Object e : list(v, what)) out.add(convert(e, a[0], what + "[" + k++ + "]"));
                return java.util.Collections.unmodifiableList(out);
            }
            if (raw == Map.class && a[0] == String.class) {
                if (v == null) return null;
                if (!(v instanceof Map)) throw wrong(what, "an object");
                Map<String, Object> out = new LinkedHashMap<>();
                for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                    out.put((String) e.getKey(), convert(e.getValue(), a[1], what + "." + e.getKey()));
                }
                return java.util.Collections.unmodifiableMap(out);
            }
            if (raw == Optional.class) return Optional.ofNullable(convert(v, a[0], what));
        }
        throw new IllegalArgumentException(what + " has a type that the channel does not carry: " + type.getTypeName());
    }

    private static Object toClass(Object v, Class<?> c, String what) {
        if (c.isPrimitive()) {
            if (v == null) throw wrong(what, "a value, not null");
            return primitive(v, c, what);
        }
        if (v == null) return null;
        if (c == String.class) {
            if (!(v instanceof String)) throw wrong(what, "a text");
            return v;
        }
        if (c == Long.class || c == Integer.class || c == Short.class || c == Byte.class || c == Double.class
            || c == Float.class || c == Boolean.class || c == Character.class) {
            return primitive(v, unbox(c), what);
        }
        if (c.isEnum()) {
            if (!(v instanceof String)) throw wrong(what, "one of the names " + java.util.Arrays.toString(c.getEnumConstants()));
            for (Object e : c.getEnumConstants()) {
                if (((Enum<?>) e).name().equals(v)) return e;
            }
            throw wrong(what, "one of the names " + java.util.Arrays.toString(c.getEnumConstants()));
        }
        if (c == byte[].class) {
            if (!(v instanceof String)) throw wrong(what, "Base64 text");
            try {
                return Base64.getDecoder().decode((String) v);
            } catch (IllegalArgumentException e) {
                throw wrong(what, "Base64 text");
            }
        }
        if (c.isArray()) {
            List<Object> l = list(v, what);
            Class<?> e = c.getComponentType();
            Object out = java.lang.reflect.Array.newInstance(e, l.size());
            for (int k = 0; k < l.size(); k++) {
                java.lang.reflect.Array.set(out, k, toClass(l.get(k), e, what + "[" + k + "]"));
            }
            return out;
        }
        if (c.isRecord()) return record(v, c, what);
        throw new IllegalArgumentException(what + " has a type that the channel does not carry: " + c.getName());
    }

    private static Object record(Object v, Class<?> c, String what) {
        if (!(v instanceof Map)) throw wrong(what, "an object");
        Map<?, ?> m = (Map<?, ?>) v;
        RecordComponent[] rc = c.getRecordComponents();
        Class<?>[] types = new Class<?>[rc.length];
        Object[] values = new Object[rc.length];
        for (int k = 0; k < rc.length; k++) {
            types[k] = rc[k].getType();
            Object e = m.get(rc[k].getName());
            String at = what + "." + rc[k].getName();
            values[k] = e == null && types[k].isPrimitive() ? primitive(BigDecimal.ZERO, types[k], at)
                                                             : convert(e, rc[k].getGenericType(), at);
        }
        try {
            Constructor<?> k = c.getDeclaredConstructor(types);
            k.setAccessible(true);
            return k.newInstance(values);
        } catch (InvocationTargetException e) {
            Throwable t = e.getCause();
            throw new IllegalArgumentException(what + " is refused: " + (t.getMessage() == null ? "a bad value" : t.getMessage()));
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new IllegalArgumentException(what + " cannot be made: " + c.getSimpleName());
        }
    }

    private static Object primitive(Object v, Class<?> c, String what) {
        try {
            if (c == boolean.class) {
                if (!(v instanceof Boolean)) throw wrong(what, "true or false");
                return v;
            }
            if (c == char.class) {
                if (!(v instanceof String) || ((String) v).length() != 1) throw wrong(what, "one character");
                return ((String) v).charAt(0);
            }
            if ((c == double.class || c == float.class) && v instanceof String) {
                // The writers' form of the values that JSON has no number for.
                switch ((String) v) {
                    case "NaN": return c == double.class ? (Object) Double.NaN : (Object) Float.NaN;
                    case "Infinity": return c == double.class ? (Object) Double.POSITIVE_INFINITY : (Object) Float.POSITIVE_INFINITY;
                    case "-Infinity": return c == double.class ? (Object) Double.NEGATIVE_INFINITY : (Object) Float.NEGATIVE_INFINITY;
                    default: throw wrong(what, "a number");
                }
            }
            if (!(v instanceof BigDecimal)) throw wrong(what, "a number");
            BigDecimal d = (BigDecimal) v;
            if (c == long.class) return d.longValueExact();
            if (c == int.class) return d.intValueExact();
            if (c == short.class) return d.shortValueExact();
            if (c == byte.class) return d.byteValueExact();
            if (c == double.class) return d.doubleValue();
            if (c == float.class) return d.floatValue();
        } catch (ArithmeticException e) {
            throw wrong(what, "a whole number in the range of " + c.getName());
        }
        throw new IllegalArgumentException(what + " has a type that the channel does not carry: " + c.getName());
    }

    private static Class<?> unbox(Class<?> c) {
        if (c == Long.class) return long.class;
        if (c == Integer.class) return int.class;
        if (c == Short.class) return short.class;
        if (c == Byte.class) return byte.class;
        if (c == Double.class) return double.class;
        if (c == Float.class) return float.class;
        if (c == Boolean.class) return boolean.class;
        return char.class;
    }

    @SuppressWarnings("unchecked")
    private static List<Object> list(Object v, String what) {
        if (!(v instanceof List)) throw wrong(what, "an array");
        return (List<Object>) v;
    }

    private static IllegalArgumentException wrong(String what, String expected) {
        return new IllegalArgumentException(what + " must be " + expected);
    }
}
