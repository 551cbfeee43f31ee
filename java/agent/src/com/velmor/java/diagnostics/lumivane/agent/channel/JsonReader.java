package com.velmor.java.diagnostics.lumivane.agent.channel;

import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A strict reader of the channel's requests: exactly one JSON value (RFC 8259
 * grammar, nothing but white space after it) into a tree of
 * {@code Map<String, Object>} (keys in order, no key twice), {@code List<Object>},
 * String, BigDecimal, Boolean and null. Anything else is refused with the
 * position and what was expected; the tree is never partly handed out.
 */
public final class JsonReader {
    /** Deepest nesting read. */
    public static final int MAX_DEPTH = 32;
    /** Longest number token; numbers of requests are counts and pointers. */
    static final int MAX_NUMBER_CHARS = 64;

    private final String s;
    private int i;

    private JsonReader(String s) { this.s = s; }

    /** The value of a whole text. */
    public static Object read(String text) {
        JsonReader r = new JsonReader(text);
        r.space();
        Object v = r.value(0);
        r.space();
        if (r.i != r.s.length()) throw r.bad("nothing after the value");
        return v;
    }

    private Object value(int depth) {
        if (depth > MAX_DEPTH) throw bad("at most " + MAX_DEPTH + " levels of nesting");
        if (i >= s.length()) throw bad("a value");
        char c = s.charAt(i);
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
        StringBuilder b = new StringBuilder();
        while (true) {
            if (i >= s.length()) throw bad("the end of a string");
            char c = s.charAt(i++);
            if (c == '"') return b.toString();
            if (c < 0x20) {
                i--;
                throw bad("no control character inside a string");
            }
            if (c != '\\') {
                b.append(c);
                continue;
            }
            if (i >= s.length()) throw bad("an escape");
            char e = s.charAt(i++);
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
                    if (i + 4 > s.length()) throw bad("four hex digits");
                    int v = 0;
                    for (int k = 0; k < 4; k++) {
                        int d = Character.digit(s.charAt(i + k), 16);
                        if (d < 0 || s.charAt(i + k) > 'f') throw bad("four hex digits");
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

    private BigDecimal number() {
        int start = i;
        if (peek() == '-') i++;
        if (peek() == '0') {
            i++;
        } else if (digit()) {
            while (digit()) i++;
        } else {
            throw bad("a digit");
        }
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
        return new BigDecimal(s.substring(start, i));
    }

    private boolean digit() {
        char c = peek();
        return c >= '0' && c <= '9';
    }

    private Object word(String w, Object v) {
        if (!s.startsWith(w, i)) throw bad("a value");
        i += w.length();
        return v;
    }

    private void expect(char c) {
        if (peek() != c) throw bad("'" + c + "'");
        i++;
    }

    private char peek() { return i < s.length() ? s.charAt(i) : '\0'; }

    private void space() {
        while (i < s.length()) {
            char c = s.charAt(i);
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            i++;
        }
    }

    private MalformedException bad(String expected) {
        return new MalformedException("malformed request at character " + i + ": expected " + expected);
    }

    /** A text that is not one well-formed JSON value. */
    public static final class MalformedException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        MalformedException(String message) { super(message); }
    }
}
