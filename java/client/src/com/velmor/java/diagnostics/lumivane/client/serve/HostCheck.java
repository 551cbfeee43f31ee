package com.velmor.java.diagnostics.lumivane.client.serve;

import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.Locale;

/**
 * Which Host headers the live server answers: "localhost" or the numeric
 * address it serves on (for a server on every address, any numeric address),
 * with its port or none. A name that a rebinding DNS server pointed at this
 * machine is refused, so a page of another site can read nothing here.
 */
final class HostCheck {
    private final InetAddress served;
    private final int port;

    HostCheck(InetAddress served, int port) {
        this.served = served;
        this.port = port;
    }

    boolean accepts(String host) {
        if (host == null) return false;
        String h = host.trim().toLowerCase(Locale.ROOT);
        String name = h;
        String portText = null;
        if (h.startsWith("[")) {
            int close = h.indexOf(']');
            if (close < 0) return false;
            name = h.substring(1, close);
            if (close + 1 < h.length()) {
                if (h.charAt(close + 1) != ':') return false;
                portText = h.substring(close + 2);
            }
        } else if (h.indexOf(':') >= 0) {
            if (h.indexOf(':') != h.lastIndexOf(':')) return false;
            name = h.substring(0, h.indexOf(':'));
            portText = h.substring(h.indexOf(':') + 1);
        }
        if (portText != null && !portText.equals(Integer.toString(port))) return false;
        if (name.equals("localhost")) return true;
        // Only literals: looking a name up would ask the very DNS that could be rebinding it.
        if (!name.matches("[0-9.]+") && !name.matches("[0-9a-f:.]*:[0-9a-f:.]*")) return false;
        try {
            InetAddress a = InetAddress.getByName(name);
            return served.isAnyLocalAddress() || a.equals(served);
        } catch (UnknownHostException e) {
            return false;
        }
    }
}
