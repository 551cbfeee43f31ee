package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.net.InetAddress;
import java.net.UnknownHostException;

/**
 * Where the in-VM metrics endpoint listens, from the agent option
 * {@code metrics=PORT} (loopback) or {@code metrics=ADDR:PORT}, with an IPv6
 * address in brackets ({@code [::1]:9404}). Host names are not looked up:
 * the option names an address, so that starting the agent never waits on a
 * name server. {@code tokenFile} (option {@code metricsTokenFile=FILE}) holds
 * the bearer token that scrapes must carry; an address other than loopback
 * is served only with one.
 */
public record MetricsAddress(String host, int port, String tokenFile) {
    public MetricsAddress(String host, int port) { this(host, port, null); }

    /** The same address with the token file of the options. */
    public MetricsAddress withTokenFile(String file) { return new MetricsAddress(host, port, file); }

    /** The address and port of an option value, or null when it does not read as one. */
    public static MetricsAddress parse(String value) {
        if (value == null) return null;
        String v = value.trim();
        String host = "127.0.0.1";
        String portText = v;
        if (v.startsWith("[")) {
            int close = v.indexOf("]:");
            if (close < 0) return null;
            host = v.substring(1, close);
            portText = v.substring(close + 2);
            if (host.indexOf(':') < 0) return null;
        } else if (v.indexOf(':') >= 0) {
            int colon = v.lastIndexOf(':');
            host = v.substring(0, colon);
            portText = v.substring(colon + 1);
            if (host.indexOf(':') >= 0 || !isIPv4(host)) return null;
        }
        int port = port(portText);
        if (port < 0) return null;
        return new MetricsAddress(host, port);
    }

    /** The address to bind; never a name-server look-up, as {@link #parse} accepts only literals. */
    public InetAddress inetAddress() throws UnknownHostException { return InetAddress.getByName(host); }

    /** 1 to 65535, else -1. */
    static int port(String text) {
        if (text.isEmpty() || text.length() > 5) return -1;
        for (int i = 0; i < text.length(); i++) if (text.charAt(i) < '0' || text.charAt(i) > '9') return -1;
        int p = Integer.parseInt(text);
        return p >= 1 && p <= 65535 ? p : -1;
    }

    private static boolean isIPv4(String h) {
        String[] parts = h.split("\\.", -1);
        if (parts.length != 4) return false;
        for (String p : parts) {
            if (p.isEmpty() || p.length() > 3) return false;
            for (int i = 0; i < p.length(); i++) if (p.charAt(i) < '0' || p.charAt(i) > '9') return false;
            if (Integer.parseInt(p) > 255) return false;
        }
        return true;
    }
}
