package com.velmor.java.diagnostics.lumivane.agent.wire;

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
 *
 * Each type's way of binding is worked out once (a {@link Plan}), and the
 * place of a value is only spelled out for a refusal: an answer of thousands
 * of records is bound before the VM has compiled much of this.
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
        try {
            return plan(type).bind(v);
        } catch (Refusal r) {
            throw new IllegalArgumentException(what + r.where + r.tail);
        }
    }

    /** A value that does not fit: where (built up on the way out) and what is wrong. */
    private static final class Refusal extends RuntimeException {
        private static final long serialVersionUID = 1L;
        String where = "";
        final String tail;

        Refusal(String tail) {
            super(null, null, false, false);
            this.tail = tail;
        }

        Refusal at(String segment) {
            where = segment + where;
            return this;
        }

        static Refusal must(String expected) { return new Refusal(" must be " + expected); }
    }

    private static final int BOOLEAN = 0, CHAR = 1, BYTE = 2, SHORT = 3, INT = 4, LONG = 5, FLOAT = 6, DOUBLE = 7, STRING = 8,
        ENUM = 9, BYTES = 10, ARRAY = 11, RECORD = 12, OPTIONAL_LONG = 13, OPTIONAL_INT = 14, OPTIONAL_DOUBLE = 15, LIST = 16,
        MAP = 17, OPTIONAL = 18, UNCARRIED_CLASS = 19, UNCARRIED = 20;

    private static final String[] NUMBER_NAMES = {"boolean", "char", "byte", "short", "int", "long", "float", "double"};

    /** How to bind one type. */
    private static final class Plan {
        final int kind;
        /** A primitive's type itself, not its box: null is refused. */
        final boolean primitive;
        /** The enum, array component or record class. */
        final Class<?> type;
        /** The plan of a list's, array's or Optional's element, or a map's value. */
        final Plan element;
        final String typeName;

        Plan(int kind, boolean primitive, Class<?> type, Plan element, String typeName) {
            this.kind = kind;
            this.primitive = primitive;
            this.type = type;
            this.element = element;
            this.typeName = typeName;
        }

        Object bind(Object v) {
            if (v == null) {
                switch (kind) {
                    case OPTIONAL_LONG: return OptionalLong.empty();
                    case OPTIONAL_INT: return OptionalInt.empty();
                    case OPTIONAL_DOUBLE: return OptionalDouble.empty();
                    case OPTIONAL: return Optional.empty();
                    case UNCARRIED: throw notCarried(typeName);
                    default:
                        if (primitive) throw Refusal.must("a value, not null");
                        return null;
                }
            }
            switch (kind) {
                case STRING:
                    if (v instanceof String) return v;
                    throw Refusal.must("a text");
                case ENUM: {
                    Object[] names = type.getEnumConstants();
                    if (v instanceof String) {
                        for (Object e : names) {
                            if (((Enum<?>) e).name().equals(v)) return e;
                        }
                    }
                    throw Refusal.must("one of the names " + Arrays.toString(names));
                }
                case BYTES:
                    if (!(v instanceof String)) throw Refusal.must("Base64 text");
                    try {
                        return Base64.getDecoder().decode((String) v);
                    } catch (IllegalArgumentException e) {
                        throw Refusal.must("Base64 text");
                    }
                case ARRAY: {
                    List<Object> l = list(v);
                    if (type == int.class) {
                        // A dump's frame indexes, a million of them: without reflection per element.
                        int[] ints = new int[l.size()];
                        for (int k = 0; k < ints.length; k++) {
                            try {
                                ints[k] = (Integer) element.bind(l.get(k));
                            } catch (Refusal r) {
                                throw r.at("[" + k + "]");
                            }
                        }
                        return ints;
                    }
                    Object out = Array.newInstance(type, l.size());
                    for (int k = 0; k < l.size(); k++) {
                        try {
                            Array.set(out, k, element.bind(l.get(k)));
                        } catch (Refusal r) {
                            throw r.at("[" + k + "]");
                        }
                    }
                    return out;
                }
                case RECORD: return record(v, type);
                case OPTIONAL_LONG: return OptionalLong.of((Long) number(v, LONG));
                case OPTIONAL_INT: return OptionalInt.of((Integer) number(v, INT));
                case OPTIONAL_DOUBLE: return OptionalDouble.of((Double) number(v, DOUBLE));
                case LIST: {
                    List<Object> in = list(v);
                    Object[] out = new Object[in.size()];
                    for (int k = 0; k < out.length; k++) {
                        try {
                            out[k] = element.bind(in.get(k));
                        } catch (Refusal r) {
                            throw r.at("[" + k + "]");
                        }
                    }
                    return Collections.unmodifiableList(Arrays.asList(out));
                }
                case MAP: {
                    if (!(v instanceof Map)) throw Refusal.must("an object");
                    Map<String, Object> out = new LinkedHashMap<>();
                    for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                        try {
                            out.put((String) e.getKey(), element.bind(e.getValue()));
                        } catch (Refusal r) {
                            throw r.at("." + e.getKey());
                        }
                    }
                    return Collections.unmodifiableMap(out);
                }
                case OPTIONAL: return Optional.of(element.bind(v));
                case UNCARRIED_CLASS:
                case UNCARRIED:
                    throw notCarried(typeName);
                default: return number(v, kind);
            }
        }
    }

    private static final ClassValue<Plan> CLASS_PLANS = new ClassValue<>() {
        @Override protected Plan computeValue(Class<?> c) { return classPlan(c); }
    };

    private static Plan plan(Type type) {
        if (type instanceof Class) return CLASS_PLANS.get((Class<?>) type);
        if (type instanceof ParameterizedType) {
            ParameterizedType p = (ParameterizedType) type;
            Class<?> raw = (Class<?>) p.getRawType();
            Type[] a = p.getActualTypeArguments();
            if (raw == List.class || raw == Collection.class) return new Plan(LIST, false, null, plan(a[0]), null);
            if (raw == Map.class && a[0] == String.class) return new Plan(MAP, false, null, plan(a[1]), null);
            if (raw == Optional.class) return new Plan(OPTIONAL, false, null, plan(a[0]), null);
        }
        return new Plan(UNCARRIED, false, null, null, type.getTypeName());
    }

    private static Plan classPlan(Class<?> c) {
        int number = numberKind(c);
        if (number >= 0) return new Plan(number, c.isPrimitive(), null, null, null);
        if (c == String.class) return new Plan(STRING, false, null, null, null);
        if (c == OptionalLong.class) return new Plan(OPTIONAL_LONG, false, null, null, null);
        if (c == OptionalInt.class) return new Plan(OPTIONAL_INT, false, null, null, null);
        if (c == OptionalDouble.class) return new Plan(OPTIONAL_DOUBLE, false, null, null, null);
        if (c == byte[].class) return new Plan(BYTES, false, null, null, null);
        if (c.isEnum()) return new Plan(ENUM, false, c, null, null);
        if (c.isArray()) return new Plan(ARRAY, false, c.getComponentType(), plan(c.getComponentType()), null);
        // The record's members are looked up at its first value: a record may hold itself.
        if (c.isRecord()) return new Plan(RECORD, false, c, null, null);
        return new Plan(UNCARRIED_CLASS, false, null, null, c.getName());
    }

    private static int numberKind(Class<?> c) {
        if (c == long.class || c == Long.class) return LONG;
        if (c == int.class || c == Integer.class) return INT;
        if (c == boolean.class || c == Boolean.class) return BOOLEAN;
        if (c == double.class || c == Double.class) return DOUBLE;
        if (c == float.class || c == Float.class) return FLOAT;
        if (c == short.class || c == Short.class) return SHORT;
        if (c == byte.class || c == Byte.class) return BYTE;
        if (c == char.class || c == Character.class) return CHAR;
        return -1;
    }

    /** A record class's members and canonical constructor, looked up once per class. */
    private static final class Shape {
        final String[] names;
        final Plan[] plans;
        /** The value of an absent member: null, or a primitive's zero. */
        final Object[] absent;
        final Constructor<?> constructor;

        Shape(Class<?> c) {
            RecordComponent[] rc = c.getRecordComponents();
            names = new String[rc.length];
            plans = new Plan[rc.length];
            absent = new Object[rc.length];
            Class<?>[] raw = new Class<?>[rc.length];
            for (int k = 0; k < rc.length; k++) {
                names[k] = rc[k].getName();
                plans[k] = plan(rc[k].getGenericType());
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

    private static Object record(Object v, Class<?> c) {
        if (!(v instanceof Map)) throw Refusal.must("an object");
        Map<?, ?> m = (Map<?, ?>) v;
        Shape s = SHAPES.get(c);
        if (s.constructor == null) throw new Refusal(" cannot be made: " + c.getSimpleName());
        Object[] values = new Object[s.names.length];
        for (int k = 0; k < values.length; k++) {
            Object e = m.get(s.names[k]);
            if (e == null && s.absent[k] != null) {
                values[k] = s.absent[k];
                continue;
            }
            try {
                values[k] = s.plans[k].bind(e);
            } catch (Refusal r) {
                throw r.at("." + s.names[k]);
            }
        }
        try {
            return s.constructor.newInstance(values);
        } catch (InvocationTargetException e) {
            // A record's own refusal has words for it; anything else (a null member it needs) has not.
            Throwable t = e.getCause();
            if (t instanceof IllegalArgumentException && t.getMessage() != null) throw new Refusal(" is refused: " + t.getMessage());
            throw new Refusal(" cannot be made: " + c.getSimpleName());
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new Refusal(" cannot be made: " + c.getSimpleName());
        }
    }

    private static Object number(Object v, int kind) {
        if (kind == BOOLEAN) {
            if (!(v instanceof Boolean)) throw Refusal.must("true or false");
            return v;
        }
        if (kind == CHAR) {
            if (!(v instanceof String) || ((String) v).length() != 1) throw Refusal.must("one character");
            return ((String) v).charAt(0);
        }
        boolean real = kind == DOUBLE || kind == FLOAT;
        if (real && v instanceof String) {
            // The writer's form of the values that JSON has no number for.
            double d;
            switch ((String) v) {
                case "NaN": d = Double.NaN; break;
                case "Infinity": d = Double.POSITIVE_INFINITY; break;
                case "-Infinity": d = Double.NEGATIVE_INFINITY; break;
                default: throw Refusal.must("a number");
            }
            return kind == DOUBLE ? (Object) d : (Object) (float) d;
        }
        if (v instanceof Double) {
            // The reader's negative zero: a zero to the integer types.
            return real ? (kind == DOUBLE ? (Object) (-0.0) : (Object) (-0.0f)) : number(BigDecimal.ZERO, kind);
        }
        if (!(v instanceof BigDecimal)) throw Refusal.must("a number");
        BigDecimal d = (BigDecimal) v;
        if (real) {
            double x = d.doubleValue();
            if (kind == FLOAT ? Float.isInfinite((float) x) : Double.isInfinite(x)) {
                throw Refusal.must("a number in the range of " + NUMBER_NAMES[kind]);
            }
            return kind == DOUBLE ? (Object) x : (Object) d.floatValue();
        }
        try {
            switch (kind) {
                case LONG: return d.longValueExact();
                case INT: return d.intValueExact();
                case SHORT: return d.shortValueExact();
                default: return d.byteValueExact();
            }
        } catch (ArithmeticException e) {
            throw Refusal.must("a whole number in the range of " + NUMBER_NAMES[kind]);
        }
    }

    @SuppressWarnings("unchecked")
    private static List<Object> list(Object v) {
        if (!(v instanceof List)) throw Refusal.must("an array");
        return (List<Object>) v;
    }

    private static Refusal notCarried(String type) { return new Refusal(" has a type that the channel does not carry: " + type); }
}
