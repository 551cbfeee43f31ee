package com.velmor.java.diagnostics.lumivane.client;

import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.SerializationFeature;
import java.io.IOException;
import java.io.PrintStream;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** Standard output of a command: aligned text, or one JSON document with --json. */
final class Out {
    private static final ObjectMapper MAPPER = new ObjectMapper().enable(SerializationFeature.INDENT_OUTPUT);

    final PrintStream out;
    final boolean json;

    Out(PrintStream out, boolean json) {
        this.out = out;
        this.json = json;
    }

    void line(String s) { out.println(s); }

    void lines(List<String> ls) { for (String l : ls) out.println(l); }

    void json(Object value) {
        try {
            out.println(MAPPER.writeValueAsString(value));
        } catch (IOException e) {
            throw new IllegalStateException("cannot write JSON: " + e.getMessage(), e);
        }
    }

    /** A JSON object with the given keys and values in order (key, value, key, value, ...). */
    static Map<String, Object> object(Object... kv) {
        Map<String, Object> m = new LinkedHashMap<>();
        for (int i = 0; i + 1 < kv.length; i += 2) m.put((String) kv[i], kv[i + 1]);
        return m;
    }
}
