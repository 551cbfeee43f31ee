package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.math.BigDecimal;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A strict reader of the channel's messages, the agent's requests and the
 * client's answers: exactly one JSON value (RFC 8259 grammar in UTF-8, nothing
 * but white space after it) into a tree of {@code Map<String, Object>} (keys in
 * order, no key twice), {@code List<Object>}, String, BigDecimal, Boolean and
 * null; a negative zero, which BigDecimal cannot hold, is the Double -0.0.
 * Anything else is refused with the position (in bytes) and what was expected;
 * the tree is never partly handed out. It reads the bytes themselves: an
 * answer of a few thousand threads is read before the VM has compiled much,
 * and every pass over its text counts.
 */
public final class JsonReader {
    /** Deepest nesting of a request. */
    public static final int MAX_DEPTH = 32;
    /** Deepest nesting of an answer: what the writer writes, inside the answer's object. */
    public static final int MAX_ANSWER_DEPTH = JsonWriter.MAX_DEPTH + 1;
    /** Longest number token; numbers of requests are counts and pointers. */
    static final int MAX_NUMBER_CHARS = 64;

    private static final Double NEGATIVE_ZERO = -0.0;

    private final byte[] s;
    private final String what;
    private final int maxDepth;
    private int i;

    private JsonReader(byte[] s, String what, int maxDepth) {
        this.s = s;
        this.what = what;
        this.maxDepth = maxDepth;
    }

    /** The value of a whole request text. */
    public static Object read(String text) { return read(text.getBytes(StandardCharsets.UTF_8), "request", MAX_DEPTH); }

    /** The value of a whole answer, its UTF-8 bytes. */
    public static Object readAnswer(byte[] utf8) { return read(utf8, "answer", MAX_ANSWER_DEPTH); }

    private static Object read(byte[] text, String what, int maxDepth) {
        JsonReader r = new JsonReader(text, what, maxDepth);
        r.space();
        Object v = r.value(0);
        r.space();
        if (r.i != r.s.length) throw r.bad("nothing after the value");
        return v;
    }

    private Object value(int depth) {
        if (depth > maxDepth) throw bad("at most " + maxDepth + " levels of nesting");
        char c = peek();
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
            int before = m.size();
            m.put(key, v);
            if (m.size() == before) {
                i = at;
                throw bad("no key twice (\"" + key + "\" again)");
            }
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
        int end = plainEnd(i);
        if (end >= 0) {
            // Most texts are plain ASCII: one copy of the bytes, no builder.
            String plain = new String(s, i, end - i, StandardCharsets.ISO_8859_1);
            i = end + 1;
            return plain;
        }
        StringBuilder b = new StringBuilder();
        while (true) {
            if (i >= s.length) throw bad("the end of a string");
            int c = s[i] & 0xff;
            if (c >= 0x80) {
                utf8(b);
                continue;
            }
            i++;
            if (c == '"') return b.toString();
            if (c < 0x20) {
                i--;
                throw bad("no control character inside a string");
            }
            if (c != '\\') {
                b.append((char) c);
                continue;
            }
            if (i >= s.length) throw bad("an escape");
            char e = (char) s[i++];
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
                        int d = Character.digit((char) s[i + k], 16);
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

    /**
     * Where the string from {@code from} ends if it is plain ASCII without an
     * escape, else -1. A few byte codes a byte: it often runs before it is compiled.
     */
    private int plainEnd(int from) {
        byte[] t = s;
        int n = t.length;
        for (int k = from; k < n; k++) {
            byte c = t[k];
            if (c == '"') return k;
            if (c < 0x20 || c == '\\') return -1;
        }
        return -1;
    }

    /** Appends the run of non-ASCII bytes at the position, which must be well-formed UTF-8. */
    private void utf8(StringBuilder b) {
        int end = i;
        while (end < s.length && s[end] < 0) end++;
        try {
            b.append(StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                         .onUnmappableCharacter(CodingErrorAction.REPORT).decode(ByteBuffer.wrap(s, i, end - i)));
        } catch (CharacterCodingException e) {
            throw bad("UTF-8 text");
        }
        i = end;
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
        char[] token = new char[i - start];
        for (int k = 0; k < token.length; k++) token[k] = (char) s[start + k];
        BigDecimal d = new BigDecimal(token);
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

    /** The byte at the position as a character (a non-ASCII byte is no JSON token), or NUL at the end. */
    private char peek() { return i < s.length ? (char) (s[i] & 0xff) : '\0'; }

    private void space() {
        while (i < s.length) {
            byte c = s[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            i++;
        }
    }

    private MalformedException bad(String expected) {
        return new MalformedException("malformed " + what + " at character " + characters(i) + ": expected " + expected);
    }

    /** The position of a byte as the index of its character in the text (two for a character beyond 16 bits). */
    private int characters(int bytes) {
        int n = 0;
        for (int k = 0; k < bytes && k < s.length; k++) {
            if ((s[k] & 0xc0) != 0x80) n++;
            if ((s[k] & 0xf8) == 0xf0) n++;
        }
        return n;
    }

    /** A text that is not one well-formed JSON value. */
    public static final class MalformedException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        MalformedException(String message) { super(message); }
    }
}
