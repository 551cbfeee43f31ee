package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.zip.GZIPOutputStream;

/**
 * A small HTTP/1.1 server for GET-style endpoints, shared by the in-VM
 * metrics endpoint and the client's live server, made so that slow or idle
 * peers cannot starve it: one selector thread accepts and reads every
 * request head without blocking, and a head must be whole within
 * {@value #HEAD_MILLIS} ms of the connection (at most {@value #MAX_HEAD_BYTES}
 * bytes, {@value #MAX_HEADERS} header lines) or the connection is closed; a
 * peer address keeps at most {@value #MAX_PENDING_PER_PEER} connections whose
 * head is not yet whole, a new one closing its oldest; only whole heads reach
 * the workers, which answer and close the connection, each answer written
 * within {@value #WRITE_MILLIS} ms. No request body is ever read: one that
 * announces a body is answered 413. Answers are gzipped when the request
 * accepts it.
 */
public final class HttpEndpoint implements AutoCloseable {
    static final int HEAD_MILLIS = 5_000;
    static final int WRITE_MILLIS = 10_000;
    static final int MAX_HEAD_BYTES = 16 * 1024;
    static final int MAX_HEADERS = 64;
    static final int MAX_PENDING_PER_PEER = 16;
    static final int MAX_PENDING = 256;
    private static final int GZIP_FROM = 1024;

    /** One request head; header names in lower case. */
    public record Request(String method, String rawPath, String rawQuery, Map<String, List<String>> headers, InetAddress peer) {
        /** The first value of a header, or null. */
        public String header(String name) {
            List<String> v = headers.get(name.toLowerCase(Locale.ROOT));
            return v == null || v.isEmpty() ? null : v.get(0);
        }

        /** Every value of a header (empty when none). */
        public List<String> all(String name) {
            List<String> v = headers.get(name.toLowerCase(Locale.ROOT));
            return v == null ? List.of() : v;
        }
    }

    /** One answer; {@code headers} are added to the server's own. */
    public record Response(int status, String contentType, byte[] body, Map<String, String> headers) {
        public static Response text(int status, String text) {
            return new Response(status, "text/plain; charset=utf-8", text.getBytes(StandardCharsets.UTF_8), Map.of());
        }
    }

    /** Answers a request; an exception answers 500. */
    public interface Handler {
        Response handle(Request r) throws Exception;
    }

    private static final class Pending {
        final SocketChannel channel;
        final InetAddress peer;
        final long deadline;
        final ByteArrayOutputStream head = new ByteArrayOutputStream(512);

        Pending(SocketChannel channel, InetAddress peer) {
            this.channel = channel;
            this.peer = peer;
            this.deadline = System.nanoTime() + HEAD_MILLIS * 1_000_000L;
        }
    }

    private final ServerSocketChannel server;
    private final Selector selector;
    private final ThreadPoolExecutor workers;
    private final Handler handler;
    private final Thread loop;
    private final Map<InetAddress, ArrayDeque<Pending>> pendingByPeer = new HashMap<>();
    // Written by the selector thread only; read by close().
    private volatile int pendingCount;
    private volatile boolean closed;

    private HttpEndpoint(ServerSocketChannel server, Selector selector, String name, int workerCount, Handler handler) {
        this.server = server;
        this.selector = selector;
        this.handler = handler;
        this.workers = new ThreadPoolExecutor(workerCount, workerCount, 30, TimeUnit.SECONDS, new ArrayBlockingQueue<>(64), r -> {
            Thread t = new Thread(r, workerName(name));
            t.setDaemon(true);
            return t;
        });
        this.workers.allowCoreThreadTimeOut(true);
        this.loop = new Thread(this::run, name);
        this.loop.setDaemon(true);
    }

    /** The name of the workers of a server whose selector thread is {@code name}. */
    public static String workerName(String name) { return name + " worker"; }

    /** Listens on the address (port 0: any free one) and serves with {@code workers} threads named after {@code name}. */
    public static HttpEndpoint start(InetAddress address, int port, String name, int workers, Handler handler) throws IOException {
        ServerSocketChannel s = ServerSocketChannel.open();
        Selector sel = null;
        try {
            s.bind(new InetSocketAddress(address, port), 64);
            s.configureBlocking(false);
            sel = Selector.open();
            s.register(sel, SelectionKey.OP_ACCEPT);
        } catch (IOException | RuntimeException e) {
            if (sel != null) sel.close();
            s.close();
            throw e;
        }
        HttpEndpoint e = new HttpEndpoint(s, sel, name, workers, handler);
        e.loop.start();
        return e;
    }

    /** The port taken. */
    public int port() { return server.socket().getLocalPort(); }

    private void run() {
        ByteBuffer buf = ByteBuffer.allocate(4096);
        while (!closed) {
            try {
                selector.select(250);
                Iterator<SelectionKey> it = selector.selectedKeys().iterator();
                while (it.hasNext()) {
                    SelectionKey k = it.next();
                    it.remove();
                    if (!k.isValid()) continue;
                    if (k.isAcceptable()) accept();
                    else if (k.isReadable()) read(k, buf);
                }
                expire();
            } catch (IOException | RuntimeException e) {
                // One connection's failure ends that connection, never the server.
                if (closed) break;
            }
        }
    }

    private int pendingCount() { return pendingCount; }

    private void accept() throws IOException {
        SocketChannel c;
        while ((c = server.accept()) != null) {
            c.configureBlocking(false);
            c.setOption(StandardSocketOptions.TCP_NODELAY, true);
            InetAddress peer = ((InetSocketAddress) c.getRemoteAddress()).getAddress();
            ArrayDeque<Pending> q = pendingByPeer.computeIfAbsent(peer, p -> new ArrayDeque<>());
            // A peer at its bound, or the server at its own, gives up its oldest unfinished head, not the new connection.
            if (q.size() >= MAX_PENDING_PER_PEER) drop(q.peekFirst());
            if (pendingCount >= MAX_PENDING) dropOldest();
            Pending p = new Pending(c, peer);
            q = pendingByPeer.computeIfAbsent(peer, x -> new ArrayDeque<>());
            q.addLast(p);
            pendingCount++;
            c.register(selector, SelectionKey.OP_READ, p);
        }
    }

    private void dropOldest() {
        Pending oldest = null;
        for (ArrayDeque<Pending> q : pendingByPeer.values()) {
            Pending p = q.peekFirst();
            if (p != null && (oldest == null || p.deadline < oldest.deadline)) oldest = p;
        }
        if (oldest != null) drop(oldest);
    }

    private void forget(Pending p) {
        ArrayDeque<Pending> q = pendingByPeer.get(p.peer);
        if (q != null && q.remove(p)) {
            pendingCount--;
            if (q.isEmpty()) pendingByPeer.remove(p.peer);
        }
        SelectionKey k = p.channel.keyFor(selector);
        if (k != null) k.cancel();
    }

    private void drop(Pending p) {
        forget(p);
        closeQuietly(p.channel);
    }

    private void expire() {
        long now = System.nanoTime();
        List<Pending> late = new ArrayList<>();
        for (ArrayDeque<Pending> q : pendingByPeer.values()) {
            for (Pending p : q) if (now - p.deadline > 0) late.add(p);
        }
        for (Pending p : late) drop(p);
    }

    private void read(SelectionKey k, ByteBuffer buf) {
        Pending p = (Pending) k.attachment();
        try {
            buf.clear();
            int n = p.channel.read(buf);
            if (n < 0) {
                drop(p);
                return;
            }
            p.head.write(buf.array(), 0, n);
            byte[] bytes = p.head.toByteArray();
            int end = headEnd(bytes);
            if (end < 0) {
                if (bytes.length > MAX_HEAD_BYTES) answerAndClose(p, Response.text(431, "the request head is too large\n"));
                return;
            }
            forget(p);
            Request r = parse(new String(bytes, 0, end, StandardCharsets.ISO_8859_1), p.peer);
            Response refusal = r == null ? Response.text(400, "not a request this server reads\n") : refusal(r);
            try {
                workers.execute(() -> serve(p.channel, r, refusal));
            } catch (RejectedExecutionException e) {
                write(p.channel, Response.text(503, "busy\n"), false, false);
            }
        } catch (IOException | RuntimeException e) {
            drop(p);
        }
    }

    private void answerAndClose(Pending p, Response r) {
        forget(p);
        try {
            workers.execute(() -> serve(p.channel, null, r));
        } catch (RejectedExecutionException e) {
            closeQuietly(p.channel);
        }
    }

    /** What is refused before the handler sees the request: bodies, too many headers. */
    private static Response refusal(Request r) {
        int lines = 0;
        for (List<String> v : r.headers.values()) lines += v.size();
        if (lines > MAX_HEADERS) return Response.text(431, "too many header lines\n");
        String length = r.header("content-length");
        if (!r.all("transfer-encoding").isEmpty() || (length != null && !length.trim().equals("0"))) {
            return Response.text(413, "no request body is taken here\n");
        }
        return null;
    }

    private void serve(SocketChannel c, Request r, Response refusal) {
        Response answer = refusal;
        if (answer == null) {
            try {
                answer = handler.handle(r);
            } catch (Exception | LinkageError e) {
                answer = Response.text(500, "the answer could not be made\n");
            }
        }
        boolean head = r != null && r.method.equals("HEAD");
        boolean gzip = r != null && acceptsGzip(r.header("accept-encoding"));
        write(c, answer, head, gzip);
    }

    private void write(SocketChannel c, Response answer, boolean head, boolean gzip) {
        try (Selector s = Selector.open()) {
            byte[] body = answer.body;
            boolean zipped = gzip && body.length >= GZIP_FROM;
            if (zipped) body = gzip(body);
            StringBuilder h = new StringBuilder(256);
            h.append("HTTP/1.1 ").append(answer.status).append(' ').append(reason(answer.status)).append("\r\n");
            h.append("Content-Type: ").append(answer.contentType).append("\r\n");
            h.append("Content-Length: ").append(body.length).append("\r\n");
            if (zipped) h.append("Content-Encoding: gzip\r\n");
            h.append("Vary: Accept-Encoding\r\nConnection: close\r\n");
            for (Map.Entry<String, String> e : answer.headers.entrySet()) h.append(e.getKey()).append(": ").append(e.getValue()).append("\r\n");
            h.append("\r\n");
            byte[] hb = h.toString().getBytes(StandardCharsets.ISO_8859_1);
            ByteBuffer out = ByteBuffer.allocate(hb.length + (head ? 0 : body.length));
            out.put(hb);
            if (!head) out.put(body);
            out.flip();
            c.register(s, SelectionKey.OP_WRITE);
            long deadline = System.nanoTime() + WRITE_MILLIS * 1_000_000L;
            while (out.hasRemaining()) {
                if (c.write(out) == 0) {
                    long left = (deadline - System.nanoTime()) / 1_000_000L;
                    if (left <= 0) break;
                    s.select(left);
                    s.selectedKeys().clear();
                }
            }
        } catch (IOException | RuntimeException e) {
            // the peer went away
        } finally {
            closeQuietly(c);
        }
    }

    /** The end of the head (after its blank line), or -1. */
    private static int headEnd(byte[] b) {
        for (int i = 3; i < b.length; i++) {
            if (b[i] == '\n' && b[i - 1] == '\r' && b[i - 2] == '\n' && b[i - 3] == '\r') return i + 1;
        }
        for (int i = 1; i < b.length; i++) {
            if (b[i] == '\n' && b[i - 1] == '\n') return i + 1;
        }
        return -1;
    }

    static Request parse(String head, InetAddress peer) {
        String[] lines = head.split("\r?\n");
        if (lines.length == 0) return null;
        String[] first = lines[0].split(" ");
        if (first.length != 3 || !first[2].startsWith("HTTP/1.") || !first[1].startsWith("/")) return null;
        for (int i = 0; i < first[0].length(); i++) if (first[0].charAt(i) < 'A' || first[0].charAt(i) > 'Z') return null;
        String target = first[1];
        int q = target.indexOf('?');
        Map<String, List<String>> headers = new LinkedHashMap<>();
        for (int i = 1; i < lines.length; i++) {
            String l = lines[i];
            if (l.isEmpty()) break;
            int colon = l.indexOf(':');
            // A folded line or a name with blanks is not taken.
            if (colon <= 0 || l.charAt(0) == ' ' || l.charAt(0) == '\t' || l.substring(0, colon).indexOf(' ') >= 0) return null;
            headers.computeIfAbsent(l.substring(0, colon).toLowerCase(Locale.ROOT), k -> new ArrayList<>()).add(l.substring(colon + 1).trim());
        }
        for (Map.Entry<String, List<String>> e : headers.entrySet()) e.setValue(Collections.unmodifiableList(e.getValue()));
        return new Request(first[0], q < 0 ? target : target.substring(0, q), q < 0 ? null : target.substring(q + 1),
                           Collections.unmodifiableMap(headers), peer);
    }

    static boolean acceptsGzip(String acceptEncoding) {
        if (acceptEncoding == null) return false;
        for (String part : acceptEncoding.split(",")) {
            String[] p = part.trim().split(";");
            if (!p[0].trim().equalsIgnoreCase("gzip")) continue;
            for (int i = 1; i < p.length; i++) {
                String x = p[i].trim();
                if (x.startsWith("q=")) {
                    try {
                        if (Double.parseDouble(x.substring(2)) <= 0) return false;
                    } catch (NumberFormatException e) {
                        return false;
                    }
                }
            }
            return true;
        }
        return false;
    }

    private static byte[] gzip(byte[] b) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream(b.length / 4 + 64);
        try (GZIPOutputStream z = new GZIPOutputStream(out)) {
            z.write(b);
        }
        return out.toByteArray();
    }

    private static String reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 400: return "Bad Request";
            case 403: return "Forbidden";
            case 404: return "Not Found";
            case 405: return "Method Not Allowed";
            case 413: return "Content Too Large";
            case 421: return "Misdirected Request";
            case 431: return "Request Header Fields Too Large";
            case 500: return "Internal Server Error";
            case 501: return "Not Implemented";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }

    private static void closeQuietly(SocketChannel c) {
        try {
            c.close();
        } catch (IOException ignored) {
            // nothing is left to release
        }
    }

    /**
     * Stops: no new connection is taken from now on, the heads already coming
     * have up to a second to arrive and be answered, then whatever is left is
     * closed, so that a scrape under way when an endpoint moves gets its answer.
     */
    @Override public synchronized void close() {
        if (closed) return;
        try {
            server.close();
        } catch (IOException ignored) {
            // the heads under way are still served
        }
        // The port is let go when the selector drops the channel: at once.
        selector.wakeup();
        long until = System.nanoTime() + 1_000_000_000L;
        while (System.nanoTime() < until && pendingCount() > 0) {
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        }
        closed = true;
        try {
            selector.wakeup();
            loop.join(2000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        try {
            for (SelectionKey k : selector.keys()) {
                if (k.channel() instanceof SocketChannel) closeQuietly((SocketChannel) k.channel());
            }
            selector.close();
            server.close();
        } catch (IOException ignored) {
            // nothing is left to release
        }
        workers.shutdownNow();
    }
}
