package lvtest.client;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A strict reader for the client's JSON output, independent of the writer the
 * client uses: objects become Maps, arrays Lists, numbers Long or Double,
 * and the rest String, Boolean or null. Rejects anything that is not one
 * whole JSON document.
 */
final class Json {
    private final String s;
    private int at;

    private Json(String s) { this.s = s; }

    static Object parse(String text) {
        Json j = new Json(text);
        j.space();
        Object v = j.value();
        j.space();
        if (j.at != text.length()) throw j.error("text after the document");
        return v;
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> object(Object v) {
        if (!(v instanceof Map)) throw new AssertionError("not a JSON object: " + v);
        return (Map<String, Object>) v;
    }

    @SuppressWarnings("unchecked")
    static List<Object> array(Object v) {
        if (!(v instanceof List)) throw new AssertionError("not a JSON array: " + v);
        return (List<Object>) v;
    }

    static long number(Object v) {
        if (!(v instanceof Long)) throw new AssertionError("not an integer: " + v);
        return (Long) v;
    }

    private Object value() {
        if (at >= s.length()) throw error("value expected");
        char c = s.charAt(at);
        switch (c) {
            case '{': return obj();
            case '[': return arr();
            case '"': return str();
            case 't': return word("true", Boolean.TRUE);
            case 'f': return word("false", Boolean.FALSE);
            case 'n': return word("null", null);
            default: return num();
        }
    }

    private Map<String, Object> obj() {
        Map<String, Object> m = new LinkedHashMap<>();
        at++;
        space();
        if (peek('}')) return m;
        while (true) {
            space();
            String k = str();
            space();
            expect(':');
            space();
            if (m.put(k, value()) != null) throw error("duplicate key " + k);
            space();
            if (peek('}')) return m;
            expect(',');
        }
    }

    private List<Object> arr() {
        List<Object> l = new ArrayList<>();
        at++;
        space();
        if (peek(']')) return l;
        while (true) {
            space();
            l.add(value());
            space();
            if (peek(']')) return l;
            expect(',');
        }
    }

    private String str() {
        expect('"');
        StringBuilder b = new StringBuilder();
        while (true) {
            if (at >= s.length()) throw error("unterminated string");
            char c = s.charAt(at++);
            if (c == '"') return b.toString();
            if (c < 0x20) throw error("control character in string");
            if (c != '\\') {
                b.append(c);
                continue;
            }
            char e = s.charAt(at++);
            switch (e) {
                case '"': case '\\': case '/': b.append(e); break;
                case 'b': b.append('\b'); break;
                case 'f': b.append('\f'); break;
                case 'n': b.append('\n'); break;
                case 'r': b.append('\r'); break;
                case 't': b.append('\t'); break;
                case 'u': b.append((char) Integer.parseInt(s.substring(at, at + 4), 16)); at += 4; break;
                default: throw error("bad escape");
            }
        }
    }

    private Object num() {
        int start = at;
        if (peekChar('-')) at++;
        while (at < s.length() && "0123456789.eE+-".indexOf(s.charAt(at)) >= 0) at++;
        String n = s.substring(start, at);
        if (n.isEmpty() || n.equals("-")) throw error("value expected");
        if (n.matches("-?(0|[1-9][0-9]*)")) return Long.parseLong(n);
        if (!n.matches("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?")) throw error("bad number " + n);
        return Double.parseDouble(n);
    }

    private Object word(String w, Object v) {
        if (!s.startsWith(w, at)) throw error("bad literal");
        at += w.length();
        return v;
    }

    private boolean peek(char c) {
        if (peekChar(c)) {
            at++;
            return true;
        }
        return false;
    }

    private boolean peekChar(char c) { return at < s.length() && s.charAt(at) == c; }

    private void expect(char c) {
        if (!peek(c)) throw error("'" + c + "' expected");
    }

    private void space() {
        while (at < s.length() && " \t\r\n".indexOf(s.charAt(at)) >= 0) at++;
    }

    private AssertionError error(String what) {
        return new AssertionError("bad JSON at " + at + ": " + what + "\n" + s);
    }
}
