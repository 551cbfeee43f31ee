package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.api.ProfileStack;
import java.io.IOException;
import java.io.InputStream;
import java.io.Writer;
import java.nio.charset.StandardCharsets;

/**
 * A profile as one self-contained HTML file: the page's own flame graph
 * renderer (the live page's flame.js) and the profile's data inline, nothing
 * fetched when it opens. Every text from the target goes in as a JSON string
 * with the characters that could end a script escaped.
 */
final class FlameGraphPage {
    static final String RENDERER = "/com/velmor/java/diagnostics/lumivane/client/serve/static/flame.js";

    private FlameGraphPage() {}

    static void write(Profile p, String title, Writer w) throws IOException {
        String renderer;
        try (InputStream in = FlameGraphPage.class.getResourceAsStream(RENDERER)) {
            if (in == null) throw new IOException("the client jar lacks its flame graph renderer");
            renderer = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        w.write("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>");
        w.write(html(title));
        w.write("</title><style>body{font:13px sans-serif;margin:8px}.lv-flame-bar{margin:6px 0}"
                + ".lv-flame-bar input{margin:0 8px;width:20em}h1{font-size:16px;margin:4px 0}</style></head><body><h1>");
        w.write(html(title));
        w.write("</h1><p>");
        w.write(html(ProfileCommand.heading(0, p).get(1)) + "; " + html(String.format(java.util.Locale.ROOT,
                "%,d samples, %,d distinct stacks", p.samples(), p.stacks().size())));
        w.write("</p><div id=\"flame\"></div>\n<script>\n");
        w.write(renderer.replace("</script", "<\\/script"));
        w.write("\n</script>\n<script>\nwindow.lvProfile = {\"title\":");
        json(w, title);
        w.write(",\"unit\":");
        json(w, p.weightUnit());
        w.write(",\"frames\":[");
        for (int k = 0; k < p.frames().size(); k++) {
            if (k > 0) w.write(',');
            json(w, p.frames().get(k));
        }
        w.write("],\"stacks\":[\n");
        StringBuilder b = new StringBuilder(256);
        boolean first = true;
        for (ProfileStack st : p.stacks()) {
            b.setLength(0);
            if (!first) b.append(",\n");
            first = false;
            b.append('[').append(st.weight());
            for (int id : st.frames()) b.append(',').append(id);
            b.append(']');
            w.write(b.toString());
        }
        w.write("]};\nwindow.flame = lvFlame(document.getElementById('flame'), window.lvProfile);\n</script>\n</body></html>\n");
    }

    static String html(String s) {
        StringBuilder b = new StringBuilder(s.length() + 16);
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '<' -> b.append("&lt;");
                case '>' -> b.append("&gt;");
                case '&' -> b.append("&amp;");
                case '"' -> b.append("&quot;");
                default -> b.append(c);
            }
        }
        return b.toString();
    }

    /** A JSON string safe inside a script element. */
    static void json(Writer w, String s) throws IOException {
        StringBuilder b = new StringBuilder(s.length() + 2).append('"');
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') b.append('\\').append(c);
            else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029 || (c >= 0x7f && c <= 0x9f)) {
                b.append(String.format("\\u%04x", (int) c));
            } else b.append(c);
        }
        w.write(b.append('"').toString());
    }
}
