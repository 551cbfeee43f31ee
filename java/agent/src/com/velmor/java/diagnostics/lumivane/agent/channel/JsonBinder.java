package com.velmor.java.diagnostics.lumivane.agent.channel;

import java.lang.reflect.Array;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.ParameterizedType;
import java.lang.reflect.RecordComponent;
import java.lang.reflect.Type;
import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.Collection;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalDouble;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * Turns a value as {@link JsonReader} read it into a Java type, for both sides
 * of the channel: the agent's request arguments into the operation's parameter
 * types, the client's answers into the method's return type. Taken: the
 * primitives and their boxes (integers exactly and in range, NaN and the
 * infinities as the texts {@link JsonWriter} writes for them), String, enums
 * by name, byte[] from Base64 text, the other arrays, lists, maps with text
 * keys, Optional and its primitive forms (null as empty) and records (by
 * component name; members the record does not have are ignored, an absent one
 * is null, or zero/false for a primitive). Nothing is coerced: a value of the
 * wrong kind is refused with an IllegalArgumentException naming where it was.
 */
public final class JsonBinder {
    private JsonBinder() {}

    /**
     * The value of {@code type} that {@code v} stands for.
     *
     * @param what the value's name in a refusal ("argument 1 of op"); members are named after it
     * @throws IllegalArgumentException when {@code v} does not fit {@code type}, or the type is not carried
     */
    public static Object bind(Object v, Type type, String what) {
        if (type instanceof Class) return toClass(v, (Class<?>) type, what);
        if (type instanceof ParameterizedType) {
            ParameterizedType p = (ParameterizedType) type;
            Class<?> raw = (Class<?>) p.getRawType();
            Type[] a = p.getActualTypeArguments();
            if (raw == List.class || raw == Collection.class) {
                if (v == null) return null;
                List<Object> in = list(v, what);
                List<Object> out = new ArrayList<>(in.size());
                for (int k = 0; k < in.size(); k++) out.add(bind(in.get(k), a[0], what + "[" + k + "]"));
                return Collections.unmodifiableList(out);
            }
            if (raw == Map.class && a[0] == String.class) {
                if (v == null) return null;
                if (!(v instanceof Map)) throw wrong(what, "an object");
                Map<String, Object> out = new LinkedHashMap<>();
                for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                    out.put((String) e.getKey(), bind(e.getValue(), a[1], what + "." + e.getKey()));
                }
                return Collections.unmodifiableMap(out);
            }
            if (raw == Optional.class) return Optional.ofNullable(bind(v, a[0], what));
        }
        throw notCarried(what, type.getTypeName());
    }

    private static Object toClass(Object v, Class<?> c, String what) {
        if (c.isPrimitive()) {
            if (v == null) throw wrong(what, "a value, not null");
            return primitive(v, c, what);
        }
        if (c == OptionalLong.class) return v == null ? OptionalLong.empty() : OptionalLong.of((Long) primitive(v, long.class, what));
        if (c == OptionalInt.class) return v == null ? OptionalInt.empty() : OptionalInt.of((Integer) primitive(v, int.class, what));
        if (c == OptionalDouble.class) {
            return v == null ? OptionalDouble.empty() : OptionalDouble.of((Double) primitive(v, double.class, what));
        }
        if (v == null) return null;
        if (c == String.class) {
            if (!(v instanceof String)) throw wrong(what, "a text");
            return v;
        }
        Class<?> unboxed = unbox(c);
        if (unboxed != null) return primitive(v, unboxed, what);
        if (c.isEnum()) {
            Object[] names = c.getEnumConstants();
            if (v instanceof String) {
                for (Object e : names) {
                    if (((Enum<?>) e).name().equals(v)) return e;
                }
            }
            throw wrong(what, "one of the names " + Arrays.toString(names));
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
            Object out = Array.newInstance(e, l.size());
            for (int k = 0; k < l.size(); k++) Array.set(out, k, toClass(l.get(k), e, what + "[" + k + "]"));
            return out;
        }
        if (c.isRecord()) return record(v, c, what);
        throw notCarried(what, c.getName());
    }

    /** A record class's components and canonical constructor, looked up once per class. */
    private static final class Shape {
        final String[] names;
        final Type[] types;
        final Class<?>[] raw;
        /** The value of an absent member: null, or a primitive's zero. */
        final Object[] absent;
        final Constructor<?> constructor;

        Shape(Class<?> c) {
            RecordComponent[] rc = c.getRecordComponents();
            names = new String[rc.length];
            types = new Type[rc.length];
            raw = new Class<?>[rc.length];
            absent = new Object[rc.length];
            for (int k = 0; k < rc.length; k++) {
                names[k] = rc[k].getName();
                types[k] = rc[k].getGenericType();
                raw[k] = rc[k].getType();
                absent[k] = raw[k].isPrimitive() ? Array.get(Array.newInstance(raw[k], 1), 0) : null;
            }
            Constructor<?> k;
            try {
                k = c.getDeclaredConstructor(raw);
                k.setAccessible(true);
            } catch (ReflectiveOperationException | RuntimeException e) {
                k = null;
            }
            constructor = k;
        }
    }

    private static final ClassValue<Shape> SHAPES = new ClassValue<>() {
        @Override protected Shape computeValue(Class<?> c) { return new Shape(c); }
    };

    private static Object record(Object v, Class<?> c, String what) {
        if (!(v instanceof Map)) throw wrong(what, "an object");
        Map<?, ?> m = (Map<?, ?>) v;
        Shape s = SHAPES.get(c);
        if (s.constructor == null) throw new IllegalArgumentException(what + " cannot be made: " + c.getSimpleName());
        Object[] values = new Object[s.names.length];
        for (int k = 0; k < values.length; k++) {
            Object e = m.get(s.names[k]);
            values[k] = e == null && s.raw[k].isPrimitive() ? s.absent[k] : bind(e, s.types[k], what + "." + s.names[k]);
        }
        try {
            return s.constructor.newInstance(values);
        } catch (InvocationTargetException e) {
            // A record's own refusal has words for it; anything else (a null member it needs) has not.
            Throwable t = e.getCause();
            if (t instanceof IllegalArgumentException && t.getMessage() != null) {
                throw new IllegalArgumentException(what + " is refused: " + t.getMessage());
            }
            throw new IllegalArgumentException(what + " cannot be made: " + c.getSimpleName());
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new IllegalArgumentException(what + " cannot be made: " + c.getSimpleName());
        }
    }

    private static Object primitive(Object v, Class<?> c, String what) {
        if (c == boolean.class) {
            if (!(v instanceof Boolean)) throw wrong(what, "true or false");
            return v;
        }
        if (c == char.class) {
            if (!(v instanceof String) || ((String) v).length() != 1) throw wrong(what, "one character");
            return ((String) v).charAt(0);
        }
        boolean real = c == double.class || c == float.class;
        if (real && v instanceof String) {
            // The writer's form of the values that JSON has no number for.
            double d;
            switch ((String) v) {
                case "NaN": d = Double.NaN; break;
                case "Infinity": d = Double.POSITIVE_INFINITY; break;
                case "-Infinity": d = Double.NEGATIVE_INFINITY; break;
                default: throw wrong(what, "a number");
            }
            return c == double.class ? (Object) d : (Object) (float) d;
        }
        if (v instanceof Double) {
            // The reader's negative zero: a zero to the integer types.
            return real ? (c == double.class ? (Object) (-0.0) : (Object) (-0.0f)) : primitive(BigDecimal.ZERO, c, what);
        }
        if (!(v instanceof BigDecimal)) throw wrong(what, "a number");
        BigDecimal d = (BigDecimal) v;
        if (real) {
            double x = d.doubleValue();
            if (c == float.class ? Float.isInfinite((float) x) : Double.isInfinite(x)) {
                throw wrong(what, "a number in the range of " + c.getName());
            }
            return c == double.class ? (Object) x : (Object) d.floatValue();
        }
        try {
            if (c == long.class) return d.longValueExact();
            if (c == int.class) return d.intValueExact();
            if (c == short.class) return d.shortValueExact();
            return d.byteValueExact();
        } catch (ArithmeticException e) {
            throw wrong(what, "a whole number in the range of " + c.getName());
        }
    }

    /** The primitive type of a box, or null. */
    private static Class<?> unbox(Class<?> c) {
        if (c == Long.class) return long.class;
        if (c == Integer.class) return int.class;
        if (c == Short.class) return short.class;
        if (c == Byte.class) return byte.class;
        if (c == Double.class) return double.class;
        if (c == Float.class) return float.class;
        if (c == Boolean.class) return boolean.class;
        if (c == Character.class) return char.class;
        return null;
    }

    @SuppressWarnings("unchecked")
    private static List<Object> list(Object v, String what) {
        if (!(v instanceof List)) throw wrong(what, "an array");
        return (List<Object>) v;
    }

    private static IllegalArgumentException wrong(String what, String expected) {
        return new IllegalArgumentException(what + " must be " + expected);
    }

    private static IllegalArgumentException notCarried(String what, String type) {
        return new IllegalArgumentException(what + " has a type that the channel does not carry: " + type);
    }
}
