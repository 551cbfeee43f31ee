package com.velmor.java.diagnostics.lumivane.client.output;

import com.fasterxml.jackson.core.SerializableString;
import com.fasterxml.jackson.core.io.CharacterEscapes;
import com.fasterxml.jackson.core.io.SerializedString;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.SerializationFeature;
import java.io.IOException;
import java.io.PrintStream;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** Standard output of a command: aligned text, or one JSON document with --json. */
public final class Out {
    /** Jackson, made by the first --json document only: a text command loads none of it. */
    private static final class Json {
        static final ObjectMapper MAPPER = new ObjectMapper().enable(SerializationFeature.INDENT_OUTPUT);

        static {
            MAPPER.getFactory().setCharacterEscapes(new ControlEscapes());
        }
    }

    /**
     * JSON writes C0 controls as six-character escapes anyway; DEL, the C1
     * controls and the Unicode format and separator characters that
     * {@link Terminal} escapes are written the same way, so that no text from the target reaches a
     * terminal as a raw control character. A JSON reader still gets the exact
     * text back.
     */
    private static final class ControlEscapes extends CharacterEscapes {
        private static final long serialVersionUID = 1L;
        private final int[] ascii = standardAsciiEscapesForJSON();

        ControlEscapes() {
            ascii[0x7f] = ESCAPE_STANDARD;
        }

        @Override public int[] getEscapeCodesForAscii() { return ascii; }

        // C1, Unicode format and separator characters and lone surrogate halves as \\u escapes (Jackson hands over UTF-16 units).
        @Override public SerializableString getEscapeSequence(int ch) {
            return Terminal.escaped(ch) ? new SerializedString(String.format("\\u%04x", ch)) : null;
        }
    }

    public final PrintStream out;
    public final boolean json;

    public Out(PrintStream out, boolean json) {
        this.out = out;
        this.json = json;
    }

    /** One line; whatever it holds from the target is shown through {@link Terminal}. */
    public void line(String s) { out.println(Terminal.text(s)); }

    /**
     * All the lines in one write, each through {@link Terminal}: System.out
     * flushes after every println, and a histogram of 50 000 classes would
     * make as many system calls.
     */
    public void lines(List<String> ls) {
        int size = 0;
        for (String l : ls) size += l.length() + 1;
        StringBuilder b = new StringBuilder(size);
        for (String l : ls) b.append(Terminal.text(l)).append(System.lineSeparator());
        out.print(b);
        out.flush();
    }

    public void json(Object value) {
        try {
            out.println(Json.MAPPER.writeValueAsString(value));
        } catch (IOException e) {
            throw new IllegalStateException("cannot write JSON: " + e.getMessage(), e);
        }
    }

    /** A JSON object with the given keys and values in order (key, value, key, value, ...). */
    public static Map<String, Object> object(Object... kv) {
        Map<String, Object> m = new LinkedHashMap<>();
        for (int i = 0; i + 1 < kv.length; i += 2) m.put((String) kv[i], kv[i + 1]);
        return m;
    }
}
