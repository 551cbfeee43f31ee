package com.velmor.java.diagnostics.lumivane.client.output;

import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import java.io.PrintStream;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Standard output of a command: aligned text, or one JSON document with
 * --json, written by the channel's own JSON writer in its document layout:
 * DEL, the C1 controls, the Unicode format and separator characters that
 * {@link Terminal} escapes and surrogates are written as \\u escapes like
 * C0, so that no text from the target reaches a terminal raw; a JSON reader
 * still gets the exact text back.
 */
public final class Out {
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

    /**
     * Text already shown through {@link Terminal} (each text from the target
     * appended with {@link Terminal#append}), lines ended, in one write: a
     * dump of a million lines is not a million strings first.
     */
    public void shown(CharSequence text) {
        out.append(text);
        out.flush();
    }

    public void json(Object value) {
        try {
            out.println(JsonWriter.document(value));
        } catch (JsonWriter.UnwritableException e) {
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
