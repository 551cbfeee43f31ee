package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.math.BigDecimal;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalLong;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The channel's JSON text: what the agent writes, and what its strict reader takes or refuses. */
class JsonTextTest {
    enum Colour { RED }

    record Inner(String name, Long maybe) {}

    record Throwing(int fine, int broken) {
        public int broken() { throw new IllegalStateException("no"); }
    }

    record Outer(int n, double d, Colour c, List<Inner> inner, byte[] bytes, long[] longs) {}

    @Test
    void writesEveryCarriedType() {
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("k", 1);
        m.put("z", null);
        Object[][] cases = {
            {null, "null"}, {"a\"b\\c", "\"a\\\"b\\\\c\""}, {true, "true"}, {(byte) -3, "-3"}, {Long.MIN_VALUE, "-9223372036854775808"},
            {1.5, "1.5"}, {1e-7, "1.0E-7"}, {Double.NaN, "\"NaN\""}, {Double.NEGATIVE_INFINITY, "\"-Infinity\""},
            {Float.POSITIVE_INFINITY, "\"Infinity\""}, {'x', "\"x\""}, {Colour.RED, "\"RED\""},
            {new byte[] {0, -1, 127}, "\"AP9/\""}, {new long[] {1, -2}, "[1,-2]"}, {new int[0], "[]"},
            {new double[] {0.5, Double.NaN}, "[0.5,\"NaN\"]"}, {new String[] {"a", null}, "[\"a\",null]"},
            {List.of(1, 2), "[1,2]"}, {m, "{\"k\":1,\"z\":null}"}, {Optional.empty(), "null"}, {Optional.of("v"), "\"v\""},
            {OptionalLong.of(7), "7"},
            {new Outer(3, 0.25, Colour.RED, List.of(new Inner("n", null)), new byte[] {1}, new long[] {9}),
             "{\"n\":3,\"d\":0.25,\"c\":\"RED\",\"inner\":[{\"name\":\"n\",\"maybe\":null}],\"bytes\":\"AQ==\",\"longs\":[9]}"}};
        for (Object[] c : cases) assertEquals(c[1], JsonWriter.write(c[0]), String.valueOf(c[0]));
    }

    @Test
    void writesPureAsciiSoEveryJavaStringComesBackExactly() {
        String odd = "tab\there\nnew \u0000nul \u001b[31m \u007f \u00e9 \u4e2d \ud83d\ude00 lone \ud800 end";
        String text = JsonWriter.write(odd);
        for (char c : text.toCharArray()) assertEquals(true, c >= 0x20 && c < 0x7f, "non-ASCII or control in " + text);
        assertEquals(odd, JsonReader.read(text));
    }

    @Test
    void refusesWhatItDoesNotCarryAndCycles() {
        assertThrows(JsonWriter.UnwritableException.class, () -> JsonWriter.write(new Object()));
        for (int round = 0; round < 2; round++) {
            assertEquals("the field broken of Throwing cannot be read",
                         assertThrows(JsonWriter.UnwritableException.class, () -> JsonWriter.write(List.of(new Throwing(1, 2))))
                             .getMessage());
        }
        List<Object> cycle = new ArrayList<>();
        cycle.add(cycle);
        assertThrows(JsonWriter.UnwritableException.class, () -> JsonWriter.write(cycle));
    }

    @Test
    void readsValuesIntoPlainTrees() {
        assertEquals(Map.of("op", "x", "args", List.of(new BigDecimal("1"), "two", true, false)),
                     JsonReader.read(" {\"op\" : \"x\", \"args\":[1,\"two\",true,false]}\r\n"));
        assertEquals(Arrays.asList(null, List.of(), Map.of()), JsonReader.read("[null,[],{}]"));
        assertEquals(new BigDecimal("-0.5e3"), JsonReader.read("-0.5e3"));
        assertEquals("\u00e9/\b\f\n\r\t\"\\", JsonReader.read("\"\\u00E9\\/\\b\\f\\n\\r\\t\\\"\\\\\""));
    }

    @Test
    void readsNumbersExactlyAndKeepsTheSignOfZero() {
        Object[][] cases = {
            {"0", new BigDecimal("0")}, {"7", new BigDecimal("7")}, {"-42", new BigDecimal("-42")},
            {"999999999999999999", new BigDecimal("999999999999999999")},
            {"-9223372036854775808", new BigDecimal("-9223372036854775808")},
            {"18446744073709551616", new BigDecimal("18446744073709551616")}, {"1.50", new BigDecimal("1.50")},
            {"2.5E-3", new BigDecimal("2.5E-3")}, {"-0", -0.0}, {"-0.0", -0.0}, {"-0e7", -0.0}, {"0.0", new BigDecimal("0.0")}};
        for (Object[] c : cases) {
            Object v = JsonReader.read((String) c[0]);
            assertEquals(c[1], v, (String) c[0]);
            assertEquals(c[1].getClass(), v.getClass(), (String) c[0]);
        }
    }

    @Test
    void readsUtf8TextExactlyAndRefusesBrokenUtf8() {
        String odd = "\u00e9 \u4e2d \ud83d\ude00 end";
        assertEquals(List.of(odd, "a\u00e9b\nc"), JsonReader.read("[\"" + odd + "\",\"a\u00e9b\\nc\"]"));
        assertEquals(odd, JsonReader.readAnswer(("\"" + odd + "\"").getBytes(StandardCharsets.UTF_8)));
        // Positions count characters, a character beyond 16 bits as two, as Java strings do.
        assertEquals("malformed request at character 8: expected ',' or ']'",
                     assertThrows(JsonReader.MalformedException.class, () -> JsonReader.read("[\"\u00e9\ud83d\ude00\u4e2d\" 1]")).getMessage());
        byte[][] broken = {{'"', (byte) 0xc3, '"'}, {'"', 'a', (byte) 0xff, '"'}, {'"', (byte) 0xed, (byte) 0xa0, (byte) 0x80, '"'},
                           {'"', (byte) 0x80, '"'}};
        for (byte[] b : broken) {
            JsonReader.MalformedException e = assertThrows(JsonReader.MalformedException.class, () -> JsonReader.readAnswer(b));
            assertEquals(true, e.getMessage().startsWith("malformed answer at character ")
                               && e.getMessage().endsWith(": expected UTF-8 text"), e.getMessage());
        }
        assertEquals("malformed answer at character 0: expected a value",
                     assertThrows(JsonReader.MalformedException.class, () -> JsonReader.readAnswer(new byte[] {(byte) 0xc3, (byte) 0xa9}))
                         .getMessage());
    }

    @Test
    void readsAnswersAsDeepAsTheWriterWrites() {
        Object deepest = "leaf";
        for (int k = 0; k < JsonWriter.MAX_DEPTH; k++) deepest = List.of(deepest);
        Object answer = JsonReader.readAnswer(("{\"value\":" + JsonWriter.write(deepest) + "}").getBytes(StandardCharsets.UTF_8));
        assertEquals(Map.of("value", deepest), answer);
        Object tooDeep = List.of(deepest);
        assertThrows(JsonWriter.UnwritableException.class, () -> JsonWriter.write(tooDeep));
        String text = "{\"value\":" + "[".repeat(JsonWriter.MAX_DEPTH + 2) + "]".repeat(JsonWriter.MAX_DEPTH + 2) + "}";
        assertEquals("malformed answer at character " + (text.indexOf('[') + JsonWriter.MAX_DEPTH + 1)
                     + ": expected at most " + JsonReader.MAX_ANSWER_DEPTH + " levels of nesting",
                     assertThrows(JsonReader.MalformedException.class, () -> JsonReader.readAnswer(text.getBytes(StandardCharsets.UTF_8))).getMessage());
        assertEquals("malformed answer at character 9: expected a value",
                     assertThrows(JsonReader.MalformedException.class, () -> JsonReader.readAnswer("{\"value\":".getBytes(StandardCharsets.UTF_8))).getMessage());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', quoteCharacter = '`', value = {
        "``|0|a value",
        "`{`|1|a key",
        "`{\"a\"}`|4|':'",
        "`{\"a\":1,}`|7|a key",
        "`{\"a\":1 \"b\":2}`|7|',' or '}'",
        "`{\"a\":1,\"a\":2}`|7|no key twice (\"a\" again)",
        "`[1,]`|3|a value",
        "`[1 2]`|3|',' or ']'",
        "`01`|1|nothing after the value",
        "`-`|1|a digit",
        "`1.`|2|a digit after '.'",
        "`1e`|2|a digit in the exponent",
        "`1e1000`|0|a number of reasonable size",
        "`12345678901234567890123456789012345678901234567890123456789012345`|0|a number of at most 64 characters",
        "`+1`|0|a value",
        "`\"a`|2|the end of a string",
        "`\"\\x\"`|2|a known escape",
        "`\"\\u12g4\"`|3|four hex digits",
        "`\"\\u12\"`|3|four hex digits",
        "`tru`|0|a value",
        "`nul`|0|a value",
        "`{} {}`|3|nothing after the value",
        "`'a'`|0|a value"})
    void refusesMalformedTextWithWhereAndWhat(String text, int at, String expected) {
        JsonReader.MalformedException e = assertThrows(JsonReader.MalformedException.class, () -> JsonReader.read(text));
        assertEquals("malformed request at character " + at + ": expected " + expected, e.getMessage());
    }

    @Test
    void refusesControlCharactersAndDeepNesting() {
        assertEquals("malformed request at character 2: expected no control character inside a string",
                     assertThrows(JsonReader.MalformedException.class, () -> JsonReader.read("\"a\u0001\"")).getMessage());
        String deep = "[".repeat(JsonReader.MAX_DEPTH + 2) + "]".repeat(JsonReader.MAX_DEPTH + 2);
        assertThrows(JsonReader.MalformedException.class, () -> JsonReader.read(deep));
        String ok = "[".repeat(JsonReader.MAX_DEPTH + 1) + "]".repeat(JsonReader.MAX_DEPTH + 1);
        JsonReader.read(ok);
        String wayTooDeep = "[".repeat(1_000_000);
        assertThrows(JsonReader.MalformedException.class, () -> JsonReader.read(wayTooDeep));
    }
}
