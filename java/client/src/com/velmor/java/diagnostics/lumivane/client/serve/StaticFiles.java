package com.velmor.java.diagnostics.lumivane.client.serve;

import java.io.IOException;
import java.io.InputStream;
import java.util.Map;

/**
 * The page's files, read from the client jar's static folder. Only the names
 * listed here are ever served, matched against the raw request path as a
 * whole: no path is built from a request, so nothing outside the folder
 * can be reached, however the path is written.
 */
public final class StaticFiles {
    /** The folder in the jar. */
    static final String FOLDER = "/com/velmor/java/diagnostics/lumivane/client/serve/static/";

    private static final Map<String, String> TYPES = Map.of(
        "index.html", "text/html; charset=utf-8",
        "live.js", "text/javascript; charset=utf-8",
        "live.css", "text/css; charset=utf-8",
        "flame.js", "text/javascript; charset=utf-8",
        "uPlot.iife.min.js", "text/javascript; charset=utf-8",
        "uPlot.min.css", "text/css; charset=utf-8");

    /** One file: its bytes and Content-Type. */
    public record File(byte[] bytes, String contentType) {}

    private StaticFiles() {}

    /** The file for a raw request path ("/" is the page), or null when there is none of that name. */
    public static File lookup(String rawPath) {
        String name = rawPath.equals("/") ? "index.html" : rawPath.startsWith("/") ? rawPath.substring(1) : null;
        if (name == null) return null;
        String type = TYPES.get(name);
        if (type == null) return null;
        try (InputStream in = StaticFiles.class.getResourceAsStream(FOLDER + name)) {
            if (in == null) return null;
            return new File(in.readAllBytes(), type);
        } catch (IOException e) {
            return null;
        }
    }

    /** The names served. */
    public static java.util.Set<String> names() { return TYPES.keySet(); }
}
