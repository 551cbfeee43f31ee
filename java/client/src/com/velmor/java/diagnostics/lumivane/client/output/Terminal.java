package com.velmor.java.diagnostics.lumivane.client.output;

/**
 * The one filter for text that reaches a terminal: table cells, header and
 * answer lines, error messages. Text from the target VM (thread and class
 * names, command lines, dump settings, the VM's own messages) is shown as
 * visible text: what a terminal would act on or what would change how a line
 * reads is written as an escape instead:
 * <ul>
 * <li>C0 controls, DEL and C1 controls as {@code \xHH} (ESC and CSI start
 *     terminal sequences, CR and LF forge lines);
 * <li>Unicode format characters (category Cf: the bidirectional overrides and
 *     isolates U+202A–U+202E and U+2066–U+2069, the zero-width characters
 *     U+200B–U+200F, U+2060–U+2064, U+FEFF, tag characters) and the line and
 *     paragraph separators U+2028 and U+2029 as {@code \\uHHHH} (or
 *     {@code \\UHHHHHHHH} beyond the BMP), since they reorder, hide or break
 *     what the reader sees;
 * <li>a lone surrogate as {@code \\uHHHH}.
 * </ul>
 * The escapes are plain ASCII, so filtering twice changes nothing. --json
 * keeps the exact text (written with JSON's own escapes, see {@link Out}).
 */
public final class Terminal {
    private Terminal() {}

    /** The text as shown. */
    public static String text(String s) {
        if (s == null) return null;
        int i = plainEnd(s);
        if (i == s.length()) return s;
        StringBuilder b = new StringBuilder(s.length() + 16).append(s, 0, i);
        rest(b, s, i);
        return b.toString();
    }

    /**
     * Appends the text as shown: the same as {@code b.append(text(s))}
     * without the copy, for output of millions of lines (a thread dump).
     */
    public static StringBuilder append(StringBuilder b, String s) {
        if (s == null) return b.append((String) null);
        int i = plainEnd(s);
        if (i == s.length()) return b.append(s);
        b.append(s, 0, i);
        rest(b, s, i);
        return b;
    }

    /** Where the first character to escape is (the length when none is). Printable ASCII, the most of it, costs one compare a char. */
    private static int plainEnd(String s) {
        int n = s.length();
        int i = 0;
        while (i < n) {
            char c = s.charAt(i);
            if (c < 0x20 || c >= 0x7f) break;
            i++;
        }
        while (i < n) {
            int cp = s.codePointAt(i);
            if (escaped(cp)) break;
            i += Character.charCount(cp);
        }
        return i;
    }

    private static void rest(StringBuilder b, String s, int i) {
        while (i < s.length()) {
            int cp = s.codePointAt(i);
            i += Character.charCount(cp);
            append(b, cp);
        }
    }

    /** Appends one code point as shown. */
    static void append(StringBuilder b, int cp) {
        if (!escaped(cp)) b.appendCodePoint(cp);
        else b.append(escape(cp));
    }

    /** The escape of a code point that {@link #escaped} names. */
    static String escape(int cp) {
        if (cp <= 0xff) return String.format("\\x%02x", cp);
        if (cp <= 0xffff) return String.format("\\u%04x", cp);
        return String.format("\\U%08x", cp);
    }

    /** Whether the code point is written as an escape. */
    public static boolean escaped(int cp) {
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
        if (cp < 0xa0) return false;
        int type = Character.getType(cp);
        return type == Character.FORMAT || type == Character.LINE_SEPARATOR || type == Character.PARAGRAPH_SEPARATOR
               || type == Character.SURROGATE;
    }
}
