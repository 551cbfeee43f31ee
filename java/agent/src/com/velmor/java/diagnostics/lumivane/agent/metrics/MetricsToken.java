package com.velmor.java.diagnostics.lumivane.agent.metrics;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.util.Set;

/**
 * The bearer token of the in-VM endpoint, from the file of the option
 * metricsTokenFile: a regular file that only its owner may read or write,
 * of 16 to 4096 characters without blanks once its ends are trimmed (the
 * form Prometheus's credentials_file reads).
 */
final class MetricsToken {
    private MetricsToken() {}

    /** The token, or IllegalArgumentException saying why the file does not hold one. */
    static String read(String file) throws IOException {
        Path p = Path.of(file);
        if (!Files.isRegularFile(p, LinkOption.NOFOLLOW_LINKS)) throw new IllegalArgumentException(file + " is not a regular file");
        Set<PosixFilePermission> perms = Files.getPosixFilePermissions(p, LinkOption.NOFOLLOW_LINKS);
        for (PosixFilePermission x : perms) {
            if (x.name().startsWith("GROUP") || x.name().startsWith("OTHERS")) {
                throw new IllegalArgumentException(file + " may be read or written by others than its owner");
            }
        }
        if (Files.size(p) > 4096) throw new IllegalArgumentException(file + " is too long for a token");
        String token = Files.readString(p, StandardCharsets.UTF_8).trim();
        if (token.length() < 16 || !token.chars().allMatch(c -> c > ' ' && c < 127)) {
            throw new IllegalArgumentException(file + " holds no token (16 to 4096 printable characters)");
        }
        return token;
    }
}
