package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.wire.BearerToken;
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

    /** Whether the raw query or one of the Authorization headers carries the token (the agent's one check). */
    public boolean carriedBy(String rawQuery, List<String> authorization) {
        BearerToken t = new BearerToken(value);
        return t.inHeaders(authorization) | t.inQuery(rawQuery);
    }
}
