package com.velmor.java.diagnostics.lumivane.agent.channel;

import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A strict reader of the channel's messages, the agent's requests and the
 * client's answers: exactly one JSON value (RFC 8259 grammar, nothing but
 * white space after it) into a tree of {@code Map<String, Object>} (keys in
 * order, no key twice), {@code List<Object>}, String, BigDecimal, Boolean and
 * null; a negative zero, which BigDecimal cannot hold, is the Double -0.0.
 * Anything else is refused with the position and what was expected; the tree
 * is never partly handed out.
 */
public final class JsonReader {
    /** Deepest nesting of a request. */
    public static final int MAX_DEPTH = 32;
    /** Deepest nesting of an answer: what the writer writes, inside the answer's object. */
    public static final int MAX_ANSWER_DEPTH = JsonWriter.MAX_DEPTH + 1;
    /** Longest number token; numbers of requests are counts and pointers. */
    static final int MAX_NUMBER_CHARS = 64;

    private static final Double NEGATIVE_ZERO = -0.0;

    /** The text as characters: indexing an array is cheaper than String.charAt, and answers are long. */
    private final char[] s;
    private final String what;
    private final int maxDepth;
    private int i;

    private JsonReader(String s, String what, int maxDepth) {
        this.s = s.toCharArray();
        this.what = what;
        this.maxDepth = maxDepth;
    }

    /** The value of a whole request text. */
    public static Object read(String text) { return read(text, "request", MAX_DEPTH); }

    /** The value of a whole answer text. */
    public static Object readAnswer(String text) { return read(text, "answer", MAX_ANSWER_DEPTH); }

    private static Object read(String text, String what, int maxDepth) {
        JsonReader r = new JsonReader(text, what, maxDepth);
        r.space();
        Object v = r.value(0);
        r.space();
        if (r.i != r.s.length) throw r.bad("nothing after the value");
        return v;
    }

    private Object value(int depth) {
        if (depth > maxDepth) throw bad("at most " + maxDepth + " levels of nesting");
        if (i >= s.length) throw bad("a value");
        char c = s[i];
        switch (c) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return word("true", Boolean.TRUE);
            case 'f': return word("false", Boolean.FALSE);
            case 'n': return word("null", null);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
                throw bad("a value");
        }
    }

    private Map<String, Object> object(int depth) {
        i++;
        Map<String, Object> m = new LinkedHashMap<>();
        space();
        if (peek() == '}') {
            i++;
            return Collections.unmodifiableMap(m);
        }
        while (true) {
            space();
            if (peek() != '"') throw bad("a key");
            int at = i;
            String key = string();
            space();
            expect(':');
            space();
            Object v = value(depth + 1);
            if (m.containsKey(key)) {
                i = at;
                throw bad("no key twice (\"" + key + "\" again)");
            }
            m.put(key, v);
            space();
            char c = peek();
            i++;
            if (c == '}') return Collections.unmodifiableMap(m);
            if (c != ',') {
                i--;
                throw bad("',' or '}'");
            }
        }
    }

    private List<Object> array(int depth) {
        i++;
        List<Object> l = new ArrayList<>();
        space();
        if (peek() == ']') {
            i++;
            return Collections.unmodifiableList(l);
        }
        while (true) {
            space();
            l.add(value(depth + 1));
            space();
            char c = peek();
            i++;
            if (c == ']') return Collections.unmodifiableList(l);
            if (c != ',') {
                i--;
                throw bad("',' or ']'");
            }
        }
    }

    private String string() {
        i++;
        // Most texts have no escape: one copy, no builder.
        for (int k = i; k < s.length; k++) {
            char c = s[k];
            if (c == '"') {
                String plain = new String(s, i, k - i);
                i = k + 1;
                return plain;
            }
            if (c == '\\' || c < 0x20) break;
        }
        StringBuilder b = new StringBuilder();
        while (true) {
            if (i >= s.length) throw bad("the end of a string");
            char c = s[i++];
            if (c == '"') return b.toString();
            if (c < 0x20) {
                i--;
                throw bad("no control character inside a string");
            }
            if (c != '\\') {
                b.append(c);
                continue;
            }
            if (i >= s.length) throw bad("an escape");
            char e = s[i++];
            switch (e) {
                case '"': b.append('"'); break;
                case '\\': b.append('\\'); break;
                case '/': b.append('/'); break;
                case 'b': b.append('\b'); break;
                case 'f': b.append('\f'); break;
                case 'n': b.append('\n'); break;
                case 'r': b.append('\r'); break;
                case 't': b.append('\t'); break;
                case 'u':
                    if (i + 4 > s.length) throw bad("four hex digits");
                    int v = 0;
                    for (int k = 0; k < 4; k++) {
                        int d = Character.digit(s[i + k], 16);
                        if (d < 0 || s[i + k] > 'f') throw bad("four hex digits");
                        v = v * 16 + d;
                    }
                    i += 4;
                    b.append((char) v);
                    break;
                default:
                    i--;
                    throw bad("a known escape");
            }
        }
    }

    private Object number() {
        int start = i;
        if (peek() == '-') i++;
        if (peek() == '0') {
            i++;
        } else if (digit()) {
            while (digit()) i++;
        } else {
            throw bad("a digit");
        }
        int intEnd = i;
        if (peek() == '.') {
            i++;
            if (!digit()) throw bad("a digit after '.'");
            while (digit()) i++;
        }
        if (peek() == 'e' || peek() == 'E') {
            i++;
            if (peek() == '+' || peek() == '-') i++;
            if (!digit()) throw bad("a digit in the exponent");
            int expStart = i;
            while (digit()) i++;
            if (i - expStart > 3) {
                i = start;
                throw bad("a number of reasonable size");
            }
        }
        if (i - start > MAX_NUMBER_CHARS) {
            i = start;
            throw bad("a number of at most " + MAX_NUMBER_CHARS + " characters");
        }
        boolean negative = s[start] == '-';
        int first = negative ? start + 1 : start;
        if (i == intEnd && i - first <= 18 && !(negative && s[first] == '0')) {
            // Whole numbers that fit a long, the most common ones: not through BigDecimal's text parser.
            long v = 0;
            for (int k = first; k < i; k++) v = v * 10 + (s[k] - '0');
            return BigDecimal.valueOf(negative ? -v : v);
        }
        BigDecimal d = new BigDecimal(s, start, i - start);
        return d.signum() == 0 && negative ? NEGATIVE_ZERO : d;
    }

    private boolean digit() {
        char c = peek();
        return c >= '0' && c <= '9';
    }

    private Object word(String w, Object v) {
        if (i + w.length() > s.length) throw bad("a value");
        for (int k = 0; k < w.length(); k++) {
            if (s[i + k] != w.charAt(k)) throw bad("a value");
        }
        i += w.length();
        return v;
    }

    private void expect(char c) {
        if (peek() != c) throw bad("'" + c + "'");
        i++;
    }

    private char peek() { return i < s.length ? s[i] : '\0'; }

    private void space() {
        while (i < s.length) {
            char c = s[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            i++;
        }
    }

    private MalformedException bad(String expected) {
        return new MalformedException("malformed " + what + " at character " + i + ": expected " + expected);
    }

    /** A text that is not one well-formed JSON value. */
    public static final class MalformedException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        MalformedException(String message) { super(message); }
    }
}
