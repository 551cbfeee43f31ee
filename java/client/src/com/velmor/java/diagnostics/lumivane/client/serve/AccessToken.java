package com.velmor.java.diagnostics.lumivane.client.serve;

import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.HexFormat;
import java.util.List;

/**
 * The random token that every request to the live server carries, as the
 * query parameter {@code token} or an {@code Authorization: Bearer} header.
 */
public final class AccessToken {
    private final String value;

    private AccessToken(String value) { this.value = value; }

    /** 128 random bits as 32 hex digits. */
    public static AccessToken random() {
        byte[] b = new byte[16];
        new SecureRandom().nextBytes(b);
        return new AccessToken(HexFormat.of().formatHex(b));
    }

    public String value() { return value; }

    /** Whether the raw query or one of the Authorization headers carries the token. */
    public boolean carriedBy(String rawQuery, List<String> authorization) {
        if (authorization != null) {
            for (String a : authorization) {
                if (a.regionMatches(true, 0, "Bearer ", 0, 7) && matches(a.substring(7).trim())) return true;
            }
        }
        if (rawQuery != null) {
            for (String pair : rawQuery.split("&")) {
                if (!pair.startsWith("token=")) continue;
                String v;
                try {
                    v = URLDecoder.decode(pair.substring(6), StandardCharsets.UTF_8);
                } catch (IllegalArgumentException e) {
                    continue;
                }
                if (matches(v)) return true;
            }
        }
        return false;
    }

    /** Compared in constant time, so that the answer times tell nothing about the token. */
    private boolean matches(String candidate) {
        return MessageDigest.isEqual(value.getBytes(StandardCharsets.UTF_8), candidate.getBytes(StandardCharsets.UTF_8));
    }
}
