package lvtest.client;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;

/**
 * HTTP/1.1 over a plain socket, so that a request goes out exactly as
 * written (no client library normalises "/../" or encodes anything), and an
 * answer that never comes or a connection that is closed is seen as such.
 */
final class Http {
    /** Status -1: the server closed the connection without an answer. */
    record Answer(int status, Map<String, String> headers, String body) {
        String header(String name) { return headers.get(name.toLowerCase(java.util.Locale.ROOT)); }
    }

    private Http() {}

    static Answer get(int port, String target, String... headerLines) {
        return request(port, "GET " + target + " HTTP/1.1", "", headerLines);
    }

    /** One request on a new connection; extra header lines as "Name: value". */
    static Answer request(int port, String requestLine, String body, String... headerLines) {
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress("127.0.0.1", port), 5000);
            s.setSoTimeout(120_000);
            StringBuilder req = new StringBuilder(requestLine).append("\r\nHost: 127.0.0.1:").append(port).append("\r\n");
            for (String h : headerLines) req.append(h).append("\r\n");
            if (!body.isEmpty()) req.append("Content-Length: ").append(body.getBytes(StandardCharsets.UTF_8).length).append("\r\n");
            req.append("Connection: close\r\n\r\n").append(body);
            OutputStream out = s.getOutputStream();
            try {
                out.write(req.toString().getBytes(StandardCharsets.UTF_8));
                out.flush();
            } catch (IOException e) {
                // The server may close while a huge request is still being written.
            }
            return parse(readAll(s.getInputStream()));
        } catch (IOException e) {
            return new Answer(-1, Map.of(), e.toString());
        }
    }

    /** A request written exactly as given (its own Host line or none), on a new connection. */
    static Answer raw(int port, String request) {
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress("127.0.0.1", port), 5000);
            s.setSoTimeout(120_000);
            s.getOutputStream().write(request.getBytes(StandardCharsets.UTF_8));
            return parse(readAll(s.getInputStream()));
        } catch (IOException e) {
            return new Answer(-1, Map.of(), e.toString());
        }
    }

    private static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        byte[] b = new byte[8192];
        try {
            for (int n; (n = in.read(b)) > 0; ) buf.write(b, 0, n);
        } catch (SocketTimeoutException e) {
            throw e;
        } catch (IOException e) {
            // a reset after a refusal: what came before it counts
        }
        return buf.toByteArray();
    }

    private static Answer parse(byte[] raw) {
        String text = new String(raw, StandardCharsets.UTF_8);
        int end = text.indexOf("\r\n\r\n");
        if (!text.startsWith("HTTP/1.1 ") || end < 0) return new Answer(-1, Map.of(), text);
        String[] lines = text.substring(0, end).split("\r\n");
        int status = Integer.parseInt(lines[0].split(" ")[1]);
        Map<String, String> headers = new java.util.HashMap<>();
        for (int i = 1; i < lines.length; i++) {
            int c = lines[i].indexOf(':');
            if (c > 0) headers.put(lines[i].substring(0, c).trim().toLowerCase(java.util.Locale.ROOT), lines[i].substring(c + 1).trim());
        }
        String body = text.substring(end + 4);
        if ("chunked".equalsIgnoreCase(headers.get("transfer-encoding"))) body = unchunk(body);
        return new Answer(status, headers, body);
    }

    private static String unchunk(String s) {
        StringBuilder out = new StringBuilder();
        int i = 0;
        while (i < s.length()) {
            int eol = s.indexOf("\r\n", i);
            if (eol < 0) break;
            int len = Integer.parseInt(s.substring(i, eol).trim(), 16);
            if (len == 0) break;
            out.append(s, eol + 2, eol + 2 + len);
            i = eol + 2 + len + 2;
        }
        return out.toString();
    }

    /**
     * A loopback port that was free a moment ago, below the kernel's range of
     * ephemeral ports: a port the kernel chose could be taken again at once
     * as the local end of some other test's connection.
     */
    static int freePort() {
        int low = ephemeralLow();
        ThreadLocalRandom random = ThreadLocalRandom.current();
        for (int attempt = 0; attempt < 200; attempt++) {
            int port = random.nextInt(10_000, low);
            try (ServerSocket s = new ServerSocket()) {
                s.setReuseAddress(false);
                s.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 1);
                return port;
            } catch (IOException e) {
                // taken: another
            }
        }
        throw new AssertionError("no free port from 10000 to " + low);
    }

    /** The lowest ephemeral port (the kernel's default when it does not say). */
    private static int ephemeralLow() {
        try {
            int low = Integer.parseInt(Files.readString(Path.of("/proc/sys/net/ipv4/ip_local_port_range")).trim().split("\\s+")[0]);
            return low > 11_000 ? low : 32_768;
        } catch (IOException | RuntimeException e) {
            return 32_768;
        }
    }

    /** Opens n connections that send nothing; the caller closes them. */
    static List<Socket> idleConnections(int port, int n) throws IOException {
        List<Socket> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            Socket s = new Socket();
            s.connect(new InetSocketAddress("127.0.0.1", port), 5000);
            out.add(s);
        }
        return out;
    }

    static void closeAll(List<Socket> sockets) {
        for (Socket s : sockets) {
            try {
                s.close();
            } catch (IOException ignored) {
                // closing is all that is left
            }
        }
    }

    /** Runs promtool check metrics on a scrape text; answers its exit code and output. */
    static JvmResult promtool(String text) {
        try {
            Process p = new ProcessBuilder("promtool", "check", "metrics").redirectErrorStream(true).start();
            try (OutputStream os = p.getOutputStream()) {
                os.write(text.getBytes(StandardCharsets.UTF_8));
            }
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (!p.waitFor(60, TimeUnit.SECONDS)) p.destroyForcibly();
            return new JvmResult(p.exitValue(), out);
        } catch (IOException | InterruptedException e) {
            throw new AssertionError("cannot run promtool: " + e, e);
        }
    }

    record JvmResult(int exit, String out) {}
}
