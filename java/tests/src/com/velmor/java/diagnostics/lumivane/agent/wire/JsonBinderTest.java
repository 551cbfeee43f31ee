package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Type;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalDouble;
import java.util.OptionalInt;
import java.util.OptionalLong;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** What the channel's binder makes of JSON text for a Java type, and what it refuses. */
class JsonBinderTest {
    enum Colour { RED, GREEN }

    record Member(String name, int count, boolean on, char mark, double ratio, Optional<String> note, List<Long> values) {}

    record Positive(int n) {
        Positive {
            if (n < 0) throw new IllegalArgumentException("n is negative: " + n);
        }
    }

    /** The types of the cases, by method name. */
    interface Types {
        int anInt();
        long aLong();
        byte aByte();
        short aShort();
        char aChar();
        boolean aBoolean();
        double aDouble();
        float aFloat();
        Integer boxedInt();
        Long boxedLong();
        Double boxedDouble();
        Float boxedFloat();
        String text();
        Colour colour();
        byte[] bytes();
        long[] longs();
        int[] ints();
        String[] texts();
        List<Long> longList();
        List<List<Integer>> nestedList();
        Map<String, Long> longMap();
        Map<String, List<Integer>> mapOfLists();
        Optional<Long> maybeLong();
        OptionalLong optionalLong();
        OptionalInt optionalInt();
        OptionalDouble optionalDouble();
        Member member();
        Positive positive();
        Set<String> textSet();
        Map<Integer, String> intKeys();
        Object anything();
    }

    static Type type(String name) {
        try {
            Method m = Types.class.getMethod(name);
            return m.getGenericReturnType();
        } catch (NoSuchMethodException e) {
            throw new AssertionError(e);
        }
    }

    static Object bind(String json, String type) { return JsonBinder.bind(JsonReader.readAnswer(json.getBytes(StandardCharsets.UTF_8)), type(type), "value"); }

    @Test
    void refusesWhatDoesNotFitTheTypeAndSaysWhere() {
        String[][] cases = {
            {"\"5\"", "anInt", "value must be a number"},
            {"true", "aLong", "value must be a number"},
            {"2147483648", "anInt", "value must be a whole number in the range of int"},
            {"-2147483649", "boxedInt", "value must be a whole number in the range of int"},
            {"9223372036854775808", "aLong", "value must be a whole number in the range of long"},
            {"-9223372036854775809", "boxedLong", "value must be a whole number in the range of long"},
            {"1.5", "aLong", "value must be a whole number in the range of long"},
            {"1e19", "aLong", "value must be a whole number in the range of long"},
            {"128", "aByte", "value must be a whole number in the range of byte"},
            {"32768", "aShort", "value must be a whole number in the range of short"},
            {"1e400", "aDouble", "value must be a number in the range of double"},
            {"1e39", "boxedFloat", "value must be a number in the range of float"},
            {"\"nan\"", "aDouble", "value must be a number"},
            {"\"Infinity\"", "anInt", "value must be a number"},
            {"null", "anInt", "value must be a value, not null"},
            {"null", "aBoolean", "value must be a value, not null"},
            {"1", "aBoolean", "value must be true or false"},
            {"\"true\"", "aBoolean", "value must be true or false"},
            {"\"ab\"", "aChar", "value must be one character"},
            {"7", "aChar", "value must be one character"},
            {"[\"a\"]", "text", "value must be a text"},
            {"3", "text", "value must be a text"},
            {"\"BLUE\"", "colour", "value must be one of the names [RED, GREEN]"},
            {"0", "colour", "value must be one of the names [RED, GREEN]"},
            {"\"not base64!\"", "bytes", "value must be Base64 text"},
            {"[1,2]", "bytes", "value must be Base64 text"},
            {"{}", "longs", "value must be an array"},
            {"[1,\"2\"]", "longs", "value[1] must be a number"},
            {"[1,\"2\"]", "ints", "value[1] must be a number"},
            {"[0,null]", "ints", "value[1] must be a value, not null"},
            {"[2147483648]", "ints", "value[0] must be a whole number in the range of int"},
            {"[\"a\",5]", "texts", "value[1] must be a text"},
            {"{\"a\":1}", "longList", "value must be an array"},
            {"[1,2.5]", "longList", "value[1] must be a whole number in the range of long"},
            {"[[1],[2,\"x\"]]", "nestedList", "value[1][1] must be a number"},
            {"[]", "longMap", "value must be an object"},
            {"{\"a\":1,\"b\":false}", "longMap", "value.b must be a number"},
            {"{\"a\":[1,null,true]}", "mapOfLists", "value.a[2] must be a number"},
            {"\"7\"", "maybeLong", "value must be a number"},
            {"1.5", "optionalInt", "value must be a whole number in the range of int"},
            {"\"x\"", "optionalDouble", "value must be a number"},
            {"[]", "member", "value must be an object"},
            {"{\"count\":\"3\"}", "member", "value.count must be a number"},
            {"{\"on\":1}", "member", "value.on must be true or false"},
            {"{\"values\":[1,{}]}", "member", "value.values[1] must be a number"},
            {"{\"note\":5}", "member", "value.note must be a text"},
            {"{\"n\":-1}", "positive", "value is refused: n is negative: -1"},
            {"[\"a\"]", "textSet", "value has a type that the channel does not carry: java.util.Set<java.lang.String>"},
            {"{\"1\":\"a\"}", "intKeys",
             "value has a type that the channel does not carry: java.util.Map<java.lang.Integer, java.lang.String>"},
            {"1", "anything", "value has a type that the channel does not carry: java.lang.Object"}};
        for (String[] c : cases) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> bind(c[0], c[1]), c[0] + " as " + c[1]);
            assertEquals(c[2], e.getMessage(), c[0] + " as " + c[1]);
        }
    }

    @Test
    void takesTheEdgesExactly() {
        Object[][] cases = {
            {"9223372036854775807", "aLong", Long.MAX_VALUE},
            {"-9223372036854775808", "boxedLong", Long.MIN_VALUE},
            {"-123456789012345678", "aLong", -123456789012345678L},
            {"1234567890123456789", "aLong", 1234567890123456789L},
            {"1.0", "anInt", 1},
            {"-0", "anInt", 0},
            {"1E2", "aShort", (short) 100},
            {"-128", "aByte", (byte) -128},
            {"-0.0", "aDouble", -0.0},
            {"-0.0", "boxedFloat", -0.0f},
            {"0", "aDouble", 0.0},
            {"\"NaN\"", "boxedDouble", Double.NaN},
            {"\"Infinity\"", "aDouble", Double.POSITIVE_INFINITY},
            {"\"-Infinity\"", "aFloat", Float.NEGATIVE_INFINITY},
            {"4.9E-324", "aDouble", Double.MIN_VALUE},
            {"1.7976931348623157E308", "aDouble", Double.MAX_VALUE},
            {"0.1", "aFloat", 0.1f},
            {"0.10000000149011612", "aFloat", 0.1f},
            {"\"\\u0000\"", "aChar", '\0'},
            {"null", "boxedInt", null},
            {"null", "text", null},
            {"null", "maybeLong", Optional.empty()},
            {"42", "maybeLong", Optional.of(42L)},
            {"null", "optionalLong", OptionalLong.empty()},
            {"-7", "optionalLong", OptionalLong.of(-7)},
            {"null", "optionalInt", OptionalInt.empty()},
            {"\"NaN\"", "optionalDouble", OptionalDouble.of(Double.NaN)},
            {"\"GREEN\"", "colour", Colour.GREEN},
            {"[[],[1,-2]]", "nestedList", List.of(List.of(), List.of(1, -2))},
            {"{\"b\":[3],\"a\":[]}", "mapOfLists", Map.of("b", List.of(3), "a", List.of())},
            {"{\"a\":null}", "longMap", java.util.Collections.singletonMap("a", null)}};
        for (Object[] c : cases) assertEquals(c[2], bind((String) c[0], (String) c[1]), c[0] + " as " + c[1]);
        assertArrayEquals(new byte[] {0, -1, 127}, (byte[]) bind("\"AP9/\"", "bytes"));
        assertArrayEquals(new long[] {Long.MIN_VALUE, 0}, (long[]) bind("[-9223372036854775808,0]", "longs"));
        assertArrayEquals(new int[] {Integer.MIN_VALUE, 0, 7}, (int[]) bind("[-2147483648,0,7]", "ints"));
        assertArrayEquals(new String[] {"a", null}, (String[]) bind("[\"a\",null]", "texts"));
    }

    @Test
    void recordsTakeTheirMembersByNameIgnoreOthersAndDefaultAbsentOnes() {
        assertEquals(new Member("n", 3, true, 'x', 0.5, Optional.of("note"), List.of(1L, 2L)),
                     bind("{\"values\":[1,2],\"unknown\":{\"deep\":[1]},\"note\":\"note\",\"ratio\":0.5,\"mark\":\"x\","
                          + "\"on\":true,\"count\":3,\"name\":\"n\"}", "member"));
        // Absent or null: null, an empty Optional, or the primitive's zero (false for a boolean).
        assertEquals(new Member(null, 0, false, '\0', 0.0, Optional.empty(), null), bind("{}", "member"));
        assertEquals(new Member(null, 0, false, '\0', 0.0, Optional.empty(), null),
                     bind("{\"name\":null,\"count\":null,\"on\":null,\"mark\":null,\"ratio\":null,\"note\":null,\"values\":null}",
                          "member"));
    }

    @Test
    void whatItMakesCannotBeChanged() {
        Object list = bind("[1]", "longList");
        Object map = bind("{\"a\":1}", "longMap");
        assertThrows(UnsupportedOperationException.class, () -> ((List<?>) list).clear());
        assertThrows(UnsupportedOperationException.class, () -> ((Map<?, ?>) map).clear());
    }

    @Test
    void everyWrittenValueBindsBackEqual() {
        Object[][] cases = {
            {Long.MAX_VALUE, "aLong"}, {Long.MIN_VALUE, "boxedLong"}, {Double.NaN, "aDouble"}, {-0.0, "boxedDouble"},
            {1e300, "aDouble"}, {Float.MIN_VALUE, "aFloat"}, {3.4028235e38f, "boxedFloat"}, {'\u4e2d', "aChar"},
            {"lone \ud800 surrogate \u0000", "text"}, {Colour.RED, "colour"}, {OptionalDouble.of(-0.0), "optionalDouble"},
            {Map.of("k", List.of(Integer.MIN_VALUE)), "mapOfLists"},
            {new Member("\u00e9", -1, true, '"', Double.NEGATIVE_INFINITY, Optional.of(""), List.of(Long.MAX_VALUE)), "member"}};
        for (Object[] c : cases) {
            String text = JsonWriter.write(c[0]);
            assertTrue(Arrays.deepEquals(new Object[] {c[0]}, new Object[] {bind(text, (String) c[1])}), text + " as " + c[1]);
        }
    }
}
