package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.zip.GZIPInputStream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The small HTTP server against slow, idle and malformed peers. */
class HttpEndpointTest {
    private HttpEndpoint server;
    private final AtomicInteger handled = new AtomicInteger();
    private final List<Socket> sockets = new ArrayList<>();

    @BeforeEach
    void start() throws IOException {
        server = HttpEndpoint.start(InetAddress.getLoopbackAddress(), 0, "lv-test-http", 2, r -> {
            handled.incrementAndGet();
            return new HttpEndpoint.Response(200, "text/plain", ("x".repeat(4000) + r.rawPath()).getBytes(StandardCharsets.UTF_8), Map.of());
        });
    }

    @AfterEach
    void stop() throws IOException {
        for (Socket s : sockets) s.close();
        server.close();
    }

    private Socket connect() throws IOException {
        Socket s = new Socket();
        s.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), server.port()), 2000);
        s.setSoTimeout(3000);
        sockets.add(s);
        return s;
    }

    /** Status line and body of one exchange; the whole answer is read (the server closes). */
    private String[] exchange(String request) throws IOException {
        Socket s = connect();
        s.getOutputStream().write(request.getBytes(StandardCharsets.ISO_8859_1));
        byte[] raw = s.getInputStream().readAllBytes();
        String text = new String(raw, StandardCharsets.ISO_8859_1);
        int split = text.indexOf("\r\n\r\n");
        return new String[] {text.substring(0, text.indexOf("\r\n")), text.substring(0, split), text.substring(split + 4)};
    }

    @Test
    void tricklingPeersDoNotStarveOthers() throws Exception {
        // More slow peers than any bound, each sending one byte a second: answers go on at once.
        List<Socket> slow = new ArrayList<>();
        for (int i = 0; i < 40; i++) {
            Socket s = connect();
            s.getOutputStream().write('G');
            slow.add(s);
        }
        for (int round = 0; round < 3; round++) {
            long t0 = System.nanoTime();
            String[] a = exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
            assertEquals("HTTP/1.1 200 OK", a[0]);
            // Answers come in milliseconds; the bound leaves room for a loaded machine, far below a head's deadline.
            assertTrue(System.nanoTime() - t0 < 3_000_000_000L, "an answer took over 3 s beside trickling peers");
            for (Socket s : slow) {
                try {
                    s.getOutputStream().write('E');
                } catch (IOException closedByTheServer) {
                    // the oldest slow heads are closed to make room
                }
            }
            Thread.sleep(300);
        }
    }

    @Test
    void aHeadMustBeWholeInTime() throws Exception {
        Socket s = connect();
        s.setSoTimeout(HttpEndpoint.HEAD_MILLIS + 3000);
        OutputStream out = s.getOutputStream();
        out.write("GET /metrics HTTP/1.1\r\n".getBytes(StandardCharsets.ISO_8859_1));
        long t0 = System.nanoTime();
        InputStream in = s.getInputStream();
        assertEquals(-1, in.read(), "the server closes a head that is not whole in time");
        long ms = (System.nanoTime() - t0) / 1_000_000L;
        assertTrue(ms >= HttpEndpoint.HEAD_MILLIS - 1000 && ms < HttpEndpoint.HEAD_MILLIS + 5000, ms + " ms");
        assertEquals(0, handled.get(), "no work for a head that never came");
    }

    @Test
    void idleConnectionsOfOnePeerCloseTheOldest() throws Exception {
        List<Socket> idle = new ArrayList<>();
        for (int i = 0; i < HttpEndpoint.MAX_PENDING_PER_PEER + 4; i++) idle.add(connect());
        String[] a = exchange("GET /x HTTP/1.1\r\n\r\n");
        assertEquals("HTTP/1.1 200 OK", a[0]);
        // The first ones were closed for the newer ones.
        assertEquals(-1, idle.get(0).getInputStream().read());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "GET /m HTTP/1.1\\r\\nContent-Length: 5\\r\\n\\r\\nhello|HTTP/1.1 413 Content Too Large",
        "GET /m HTTP/1.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n|HTTP/1.1 413 Content Too Large",
        "GET m HTTP/1.1\\r\\n\\r\\n|HTTP/1.1 400 Bad Request",
        "GET /m\\r\\n\\r\\n|HTTP/1.1 400 Bad Request",
        "get /m HTTP/1.1\\r\\n\\r\\n|HTTP/1.1 400 Bad Request",
        "GET /m HTTP/1.1\\r\\nBad Name: x\\r\\n\\r\\n|HTTP/1.1 400 Bad Request",
        "GET /m HTTP/1.1\\r\\nA: b\\r\\n folded\\r\\n\\r\\n|HTTP/1.1 400 Bad Request",
        "GET /m HTTP/1.1\\r\\nContent-Length: 0\\r\\n\\r\\n|HTTP/1.1 200 OK"})
    void refusedBeforeTheHandler(String request, String status) throws Exception {
        String[] a = exchange(request.replace("\\r\\n", "\r\n"));
        assertEquals(status, a[0]);
        if (!status.endsWith("200 OK")) assertEquals(0, handled.get());
    }

    @Test
    void oversizedHeads() throws Exception {
        StringBuilder many = new StringBuilder("GET /m HTTP/1.1\r\n");
        for (int i = 0; i < HttpEndpoint.MAX_HEADERS + 1; i++) many.append("X-").append(i).append(": y\r\n");
        assertEquals("HTTP/1.1 431 Request Header Fields Too Large", exchange(many + "\r\n")[0]);
        Socket s = connect();
        try {
            s.getOutputStream().write(("GET /m HTTP/1.1\r\nX: " + "b".repeat(64 * 1024) + "\r\n\r\n").getBytes(StandardCharsets.ISO_8859_1));
        } catch (IOException closedEarly) {
            // the server may close before all is sent
        }
        String head;
        try {
            head = new String(s.getInputStream().readAllBytes(), StandardCharsets.ISO_8859_1);
        } catch (IOException reset) {
            // closed with the rest of the head unread: the peer sees a reset
            head = "";
        }
        assertTrue(head.isEmpty() || head.startsWith("HTTP/1.1 431 "), head);
        assertEquals(0, handled.get());
    }

    @Test
    void gzipWhenAskedAndHeadWithoutBody() throws Exception {
        String[] plain = exchange("GET /p HTTP/1.1\r\n\r\n");
        assertTrue(plain[2].endsWith("/p") && plain[2].length() == 4002, plain[2]);
        assertNull(header(plain[1], "content-encoding"));
        Socket s = connect();
        s.getOutputStream().write("GET /z HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n".getBytes(StandardCharsets.ISO_8859_1));
        byte[] raw = s.getInputStream().readAllBytes();
        String text = new String(raw, StandardCharsets.ISO_8859_1);
        int split = text.indexOf("\r\n\r\n") + 4;
        assertEquals("gzip", header(text.substring(0, split), "content-encoding"));
        byte[] body = new byte[raw.length - split];
        System.arraycopy(raw, split, body, 0, body.length);
        assertEquals(Integer.parseInt(header(text.substring(0, split), "content-length")), body.length);
        String unzipped = new String(new GZIPInputStream(new ByteArrayInputStream(body)).readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(unzipped.endsWith("/z") && unzipped.length() == 4002);
        String[] head = exchange("HEAD /h HTTP/1.1\r\n\r\n");
        assertEquals("", head[2]);
        assertEquals("4002", header(head[1], "content-length"));
        assertNull(header(exchange("GET /q HTTP/1.1\r\nAccept-Encoding: gzip;q=0\r\n\r\n")[1], "content-encoding"));
    }

    @Test
    void closingEndsItsThreads() throws Exception {
        exchange("GET /a HTTP/1.1\r\n\r\n");
        server.close();
        Thread.sleep(200);
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            assertTrue(!t.getName().startsWith("lv-test-http") || !t.isAlive(), "still running: " + t);
        }
    }

    static String header(String head, String name) {
        for (String l : head.split("\r\n")) {
            int c = l.indexOf(':');
            if (c > 0 && l.substring(0, c).equalsIgnoreCase(name)) return l.substring(c + 1).trim();
        }
        return null;
    }
}
