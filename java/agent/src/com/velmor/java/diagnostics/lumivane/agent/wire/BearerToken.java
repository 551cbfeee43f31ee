package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.List;

/**
 * The one check of a bearer token, for the in-VM endpoint and the client's
 * live server alike: an {@code Authorization: Bearer TOKEN} header or, where
 * the server takes it, the query parameter {@code token}, compared in
 * constant time so that answer times tell nothing about the token.
 */
public final class BearerToken {
    private final byte[] expected;

    public BearerToken(String value) { this.expected = value.getBytes(StandardCharsets.UTF_8); }

    /** Whether one of the Authorization headers is "Bearer TOKEN". */
    public boolean inHeaders(List<String> authorization) {
        if (authorization == null) return false;
        boolean found = false;
        for (String a : authorization) {
            if (a.regionMatches(true, 0, "Bearer ", 0, 7)) found |= matches(a.substring(7).trim());
        }
        return found;
    }

    /** Whether the raw query has token=TOKEN. */
    public boolean inQuery(String rawQuery) {
        if (rawQuery == null) return false;
        boolean found = false;
        for (String pair : rawQuery.split("&")) {
            if (!pair.startsWith("token=")) continue;
            try {
                found |= matches(URLDecoder.decode(pair.substring(6), StandardCharsets.UTF_8));
            } catch (IllegalArgumentException e) {
                // not a token
            }
        }
        return found;
    }

    private boolean matches(String candidate) {
        return MessageDigest.isEqual(expected, candidate.getBytes(StandardCharsets.UTF_8));
    }
}
