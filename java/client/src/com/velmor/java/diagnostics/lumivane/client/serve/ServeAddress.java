package com.velmor.java.diagnostics.lumivane.client.serve;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import java.net.InetAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.net.UnknownHostException;

/**
 * Where the live server listens: loopback unless {@code --bind ADDR} names an
 * address of this machine. {@code --port} takes N, or ADDR:N with a loopback
 * ADDR (any other needs --bind). Every refusal is an IllegalArgumentException
 * with the reason, raised before anything attaches.
 */
public record ServeAddress(InetAddress address, int port) {
    public static ServeAddress of(String portText, String bind) {
        if (portText == null || portText.isBlank()) throw new IllegalArgumentException("--port needs a port number");
        MetricsAddress parsed = MetricsAddress.parse(portText);
        if (parsed == null) {
            String digits = portText.substring(portText.lastIndexOf(':') + 1);
            if (digits.matches("-?[0-9]{1,10}")) {
                throw new IllegalArgumentException("--port must be from 1 to 65535: " + portText);
            }
            throw new IllegalArgumentException("--port takes N or ADDR:N with a numeric address: " + portText);
        }
        boolean hostGiven = portText.indexOf(':') >= 0;
        InetAddress fromPort = literal(parsed.host(), "--port");
        if (bind == null) {
            if (!fromPort.isLoopbackAddress()) {
                throw new IllegalArgumentException(parsed.host() + " is not a loopback address: give --bind "
                                                   + parsed.host() + " to listen on it");
            }
            return new ServeAddress(fromPort, parsed.port());
        }
        InetAddress b = literal(bind, "--bind");
        if (hostGiven && !b.equals(fromPort)) {
            throw new IllegalArgumentException("--port names " + parsed.host() + " but --bind names " + bind);
        }
        if (!b.isAnyLocalAddress() && !b.isLoopbackAddress() && !isOfThisMachine(b)) {
            throw new IllegalArgumentException(bind + " is not an address of this machine");
        }
        return new ServeAddress(b, parsed.port());
    }

    /** The text for a URL: an IPv6 address in brackets. */
    public String hostText() {
        String h = address.getHostAddress();
        return h.indexOf(':') >= 0 ? "[" + h + "]" : h;
    }

    private static InetAddress literal(String text, String option) {
        String t = text.startsWith("[") && text.endsWith("]") ? text.substring(1, text.length() - 1) : text;
        // Only numeric addresses: a name could resolve to anything, anywhere.
        if (!t.matches("[0-9.]+") && !t.matches("[0-9a-fA-F:.]*:[0-9a-fA-F:.]*")) {
            throw new IllegalArgumentException(option + " takes a numeric address: " + text);
        }
        try {
            return InetAddress.getByName(t);
        } catch (UnknownHostException e) {
            throw new IllegalArgumentException(option + ": not an address: " + text);
        }
    }

    private static boolean isOfThisMachine(InetAddress a) {
        try {
            return NetworkInterface.getByInetAddress(a) != null;
        } catch (SocketException e) {
            return false;
        }
    }
}
