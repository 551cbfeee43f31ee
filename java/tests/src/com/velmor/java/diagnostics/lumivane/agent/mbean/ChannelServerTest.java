package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.channel.ChannelServer;
import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import com.velmor.java.diagnostics.lumivane.agent.channel.PrivateDirectory;
import com.velmor.java.diagnostics.lumivane.agent.wire.ChannelPath;
import com.velmor.java.diagnostics.lumivane.agent.wire.Frames;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.reflect.Proxy;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.UnaryOperator;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The channel's server in this VM, on a private root: the directory and
 * socket modes, stale and foreign files, every kind of bad request answered
 * with its error without reaching an operation, many connections at once,
 * and the files gone after close.
 */
class ChannelServerTest {
    static final long PID = 424242;
    Path root;
    ChannelServer server;
    final List<String> calls = new ArrayList<>();

    @BeforeEach
    void root() throws IOException {
        root = Files.createTempDirectory("lvchan");
        Files.createDirectory(root.resolve("tmp"));
    }

    @AfterEach
    void close() throws IOException {
        if (server != null) server.close();
        try (var s = Files.walk(root)) {
            s.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
        }
    }

    /** An agent whose every operation is recorded and answers its name. */
    ChannelServer open() throws IOException {
        LumivaneMXBean target = (LumivaneMXBean) Proxy.newProxyInstance(getClass().getClassLoader(),
            new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                synchronized (calls) { calls.add(m.getName()); }
                if (m.getName().equals("classHistogram")) throw new IllegalStateException("the heap walk failed");
                return m.getReturnType() == String.class ? m.getName() : null;
            });
        Dispatcher d = new Dispatcher(LumivaneMXBean.class, target, s -> { });
        UnaryOperator<String> ops = d::answer;
        server = ChannelServer.open(root, PID, ops, s -> { });
        return server;
    }

    /** Sends bytes (then ends the sending side when asked) and reads the whole answer; null when closed without one. */
    String exchange(byte[] bytes, boolean endSending) throws IOException {
        try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            ch.connect(UnixDomainSocketAddress.of(ChannelPath.socket(root, PID)));
            ch.write(ByteBuffer.wrap(bytes));
            if (endSending) ch.shutdownOutput();
            ByteBuffer header = ByteBuffer.allocate(4);
            while (header.hasRemaining()) if (ch.read(header) < 0) return null;
            ByteBuffer body = ByteBuffer.allocate(header.getInt(0));
            while (body.hasRemaining()) if (ch.read(body) < 0) throw new IOException("answer cut short");
            assertEquals(-1, ch.read(ByteBuffer.allocate(1)), "the server keeps the connection open after its answer");
            return new String(body.array(), StandardCharsets.US_ASCII);
        }
    }

    static byte[] frame(byte[] body) { return Frames.frame(body).array(); }

    static byte[] frame(String json) { return frame(json.getBytes(StandardCharsets.UTF_8)); }

    static String error(String kind, String message) { return Dispatcher.error(kind, message); }

    @Test
    void privateDirectoryAndSocketAndNothingLeftAfterClose() throws IOException {
        Path dir = ChannelPath.directory(root, PID);
        Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwxrwxrwx")));
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
        Files.writeString(dir.resolve("channel"), "stale socket of a killed VM");
        Files.writeString(dir.resolve("other"), "left over");
        open();
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS)));
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(server.socket(), LinkOption.NOFOLLOW_LINKS)));
        assertEquals(List.of(server.socket()), list(dir));
        assertTrue(server.thread().isDaemon());
        assertEquals(ChannelServer.THREAD_NAME, server.thread().getName());
        assertEquals("{\"value\":\"getAgentVersion\"}", exchange(frame("{\"op\":\"getAgentVersion\",\"args\":[]}"), false));
        server.close();
        server.close();
        assertFalse(Files.exists(dir, LinkOption.NOFOLLOW_LINKS));
    }

    @Test
    void refusesALinkOrFileInPlaceOfTheDirectory() throws IOException {
        Path dir = ChannelPath.directory(root, PID);
        Path elsewhere = Files.createDirectory(root.resolve("elsewhere"));
        Files.createSymbolicLink(dir, elsewhere);
        IOException e = assertThrows(IOException.class, this::open);
        assertEquals(dir + " exists and is not a directory", e.getMessage());
        assertEquals(List.of(), list(elsewhere));
        Files.delete(dir);
        Files.writeString(dir, "x");
        assertThrows(IOException.class, this::open);
    }

    @Test
    void refusesADirectoryOfAnotherUser() throws IOException {
        Assumptions.assumeTrue(PrivateDirectory.ownUid() == 0, "only root can give a directory to another user");
        Path dir = Files.createDirectory(ChannelPath.directory(root, PID));
        Files.setAttribute(dir, "unix:uid", 65534);
        IOException e = assertThrows(IOException.class, this::open);
        assertEquals(dir + " belongs to the user with id 65534, not to this VM's user 0", e.getMessage());
        assertEquals(List.of(), list(dir));
    }

    @Test
    void everyBadRequestIsAnsweredWithItsErrorAndNeverReachesAnOperation() throws IOException {
        open();
        String empty = "the request is empty (a request is a 4-byte length and that many bytes of JSON)";
        Object[][] cases = {
            {new byte[0], true, error(Dispatcher.BAD_REQUEST, empty)},
            {new byte[] {0}, true, error(Dispatcher.BAD_REQUEST, "the request ends inside its 4-byte length")},
            {new byte[] {0, 0, 0, 0}, false, error(Dispatcher.BAD_REQUEST, "the request is empty (its length is 0)")},
            {new byte[] {0x40, 0, 0, 0}, false,
             error(Dispatcher.BAD_REQUEST, "the request claims 1073741824 bytes; at most 16777216 are taken")},
            {new byte[] {(byte) 0xff, (byte) 0xff, (byte) 0xff, (byte) 0xff}, false,
             error(Dispatcher.BAD_REQUEST, "the request claims 4294967295 bytes; at most 16777216 are taken")},
            {new byte[] {0, 0, 0, 10, '{', '"', 'o'}, true, error(Dispatcher.BAD_REQUEST, "the request ended after 3 of its 10 bytes")},
            {frame(new byte[] {'"', (byte) 0xc3, 0x28, '"'}), false, error(Dispatcher.BAD_REQUEST, "the request is not valid UTF-8")},
            {frame(new byte[] {'"', (byte) 0xed, (byte) 0xa0, (byte) 0x80, '"'}), false,
             error(Dispatcher.BAD_REQUEST, "the request is not valid UTF-8")},
            {frame("{"), false, error(Dispatcher.BAD_REQUEST, "malformed request at character 1: expected a key")},
            {frame("[]"), false, error(Dispatcher.BAD_REQUEST, "a request is an object with \"op\" and \"args\"")},
            {frame("{\"args\":[]}"), false, error(Dispatcher.BAD_REQUEST, "a request names its operation in \"op\"")},
            {frame("{\"op\":\"getPid\",\"x\":1}"), false, error(Dispatcher.BAD_REQUEST, "unknown request field \"x\"")},
            {frame("{\"op\":\"getPid\",\"args\":{}}"), false, error(Dispatcher.BAD_REQUEST, "\"args\" is an array")},
            {frame("{\"op\":\"frobnicate\\u0007\",\"args\":[]}"), false, error(Dispatcher.BAD_REQUEST, "unknown operation frobnicate?")},
            {frame("{\"op\":\"wait\",\"args\":[]}"), false, error(Dispatcher.BAD_REQUEST, "unknown operation wait")},
            {frame("{\"op\":\"classHistogram\",\"args\":[]}"), false,
             error(Dispatcher.BAD_REQUEST, "operation classHistogram takes 1 argument, not 0")},
            {frame("{\"op\":\"classHistogram\",\"args\":[\"ten\"]}"), false,
             error(Dispatcher.BAD_ARGUMENT, "argument 1 of classHistogram must be a number")},
            {frame("{\"op\":\"classHistogram\",\"args\":[4294967296]}"), false,
             error(Dispatcher.BAD_ARGUMENT, "argument 1 of classHistogram must be a whole number in the range of int")},
            {frame("{\"op\":\"resolveMethods\",\"args\":[[1,\"x\"]]}"), false,
             error(Dispatcher.BAD_ARGUMENT, "argument 1 of resolveMethods[1] must be a number")}};
        for (Object[] c : cases) assertEquals(c[2], exchange((byte[]) c[0], (Boolean) c[1]), c[2].toString());
        assertEquals(List.of(), calls);
        // What the operation threw comes back as its kind and message.
        assertEquals(error(Dispatcher.FAILED, "the heap walk failed"), exchange(frame("{\"op\":\"classHistogram\",\"args\":[5]}"), false));
        assertEquals("{\"value\":null}", exchange(frame("{\"op\":\"startTrace\"}"), false));
        assertEquals(List.of("classHistogram", "startTrace"), calls);
    }

    @Test
    void aThousandConnectionsOpenedAndDroppedAtOnceLeaveItServing() throws IOException {
        open();
        List<SocketChannel> open = new ArrayList<>();
        try {
            for (int i = 0; i < 1000; i++) {
                SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX);
                open.add(ch);
                ch.connect(UnixDomainSocketAddress.of(server.socket()));
            }
        } finally {
            for (SocketChannel ch : open) ch.close();
        }
        // Meanwhile and after, requests are answered.
        for (int i = 0; i < 20; i++) {
            assertEquals("{\"value\":\"getOptions\"}", exchange(frame("{\"op\":\"getOptions\",\"args\":[]}"), false));
        }
        assertTrue(server.thread().isAlive());
    }

    @Test
    void aSlowPeerHoldsUpNoOne() throws IOException {
        open();
        try (SocketChannel idle = SocketChannel.open(StandardProtocolFamily.UNIX);
             SocketChannel half = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            idle.connect(UnixDomainSocketAddress.of(server.socket()));
            half.connect(UnixDomainSocketAddress.of(server.socket()));
            half.write(ByteBuffer.wrap(new byte[] {0, 0, 0, 100, '{'}));
            long start = System.nanoTime();
            assertEquals("{\"value\":\"getAgentVersion\"}", exchange(frame("{\"op\":\"getAgentVersion\",\"args\":[]}"), false));
            assertTrue(System.nanoTime() - start < ChannelServer.REQUEST_TIMEOUT_MILLIS * 1_000_000L / 2,
                       "a waiting peer delayed another");
        }
    }

    /** An agent whose lock sampling waits until {@code release} opens, counting the samplings under way. */
    ChannelServer openWithSlowSampling(CountDownLatch release, AtomicInteger sampling) throws IOException {
        LumivaneMXBean target = (LumivaneMXBean) Proxy.newProxyInstance(getClass().getClassLoader(),
            new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                if (m.getName().equals("sampleLocks")) {
                    sampling.incrementAndGet();
                    release.await();
                    return null;
                }
                return m.getReturnType() == String.class ? m.getName() : null;
            });
        server = ChannelServer.open(root, PID, new Dispatcher(LumivaneMXBean.class, target, s -> { })::answer, s -> { });
        return server;
    }

    static SocketChannel send(Path socket, String json) throws IOException {
        SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX);
        ch.connect(UnixDomainSocketAddress.of(socket));
        ch.write(ByteBuffer.wrap(frame(json)));
        return ch;
    }

    static String answerOf(SocketChannel ch) throws IOException {
        ByteBuffer header = ByteBuffer.allocate(4);
        while (header.hasRemaining()) if (ch.read(header) < 0) throw new IOException("closed without an answer");
        ByteBuffer body = ByteBuffer.allocate(header.getInt(0));
        while (body.hasRemaining()) if (ch.read(body) < 0) throw new IOException("answer cut short");
        return new String(body.array(), StandardCharsets.US_ASCII);
    }

    static void waitFor(AtomicInteger counter, int value) throws InterruptedException {
        long deadline = System.nanoTime() + 30_000_000_000L;
        while (counter.get() < value && System.nanoTime() < deadline) Thread.sleep(5);
        assertEquals(value, counter.get(), "calls under way");
    }

    @Test
    void aLongCallHoldsUpNoOtherAndCallsBeyondTheLimitWaitTheirTurn() throws Exception {
        CountDownLatch release = new CountDownLatch(1);
        AtomicInteger sampling = new AtomicInteger();
        openWithSlowSampling(release, sampling);
        List<SocketChannel> slow = new ArrayList<>();
        try {
            for (int i = 0; i <= ChannelServer.MAX_CALLS; i++) {
                slow.add(send(server.socket(), "{\"op\":\"sampleLocks\",\"args\":[30]}"));
            }
            waitFor(sampling, ChannelServer.MAX_CALLS);
            // Every call thread is taken: the last sampling waits its turn.
            Thread.sleep(200);
            assertEquals(ChannelServer.MAX_CALLS, sampling.get(), "more calls at once than the limit");
            release.countDown();
            for (SocketChannel ch : slow) assertEquals("{\"value\":null}", answerOf(ch));
            assertEquals(ChannelServer.MAX_CALLS + 1, sampling.get());
        } finally {
            release.countDown();
            for (SocketChannel ch : slow) ch.close();
        }

        CountDownLatch again = new CountDownLatch(1);
        AtomicInteger under = new AtomicInteger();
        server.close();
        openWithSlowSampling(again, under);
        try (SocketChannel one = send(server.socket(), "{\"op\":\"sampleLocks\",\"args\":[30]}")) {
            waitFor(under, 1);
            // While it samples, others are answered at once.
            for (int i = 0; i < 5; i++) {
                assertEquals("{\"value\":\"getOptions\"}", exchange(frame("{\"op\":\"getOptions\",\"args\":[]}"), false));
            }
            again.countDown();
            assertEquals("{\"value\":null}", answerOf(one));
        } finally {
            again.countDown();
        }
    }

    /** An agent whose lock sampling waits for ever, counting the samplings begun and those ended by an interrupt. */
    ChannelServer openWithEndlessSampling(AtomicInteger sampling, AtomicInteger interrupted) throws IOException {
        LumivaneMXBean target = (LumivaneMXBean) Proxy.newProxyInstance(getClass().getClassLoader(),
            new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                if (m.getName().equals("sampleLocks")) {
                    sampling.incrementAndGet();
                    try {
                        new CountDownLatch(1).await();
                    } catch (InterruptedException e) {
                        interrupted.incrementAndGet();
                        throw new IllegalStateException("interrupted while sampling lock statistics");
                    }
                }
                return m.getReturnType() == String.class ? m.getName() : null;
            });
        server = ChannelServer.open(root, PID, new Dispatcher(LumivaneMXBean.class, target, s -> { })::answer, s -> { });
        return server;
    }

    @Test
    void aCallEndsWhenItsPeerGoesAway() throws Exception {
        AtomicInteger sampling = new AtomicInteger();
        AtomicInteger interrupted = new AtomicInteger();
        openWithEndlessSampling(sampling, interrupted);
        record Leaving(String how, boolean sendMore) {}
        List<Leaving> ways = List.of(new Leaving("closes the connection", false), new Leaving("sends more than its request", true));
        int n = 0;
        for (Leaving way : ways) {
            n++;
            try (SocketChannel ch = send(server.socket(), "{\"op\":\"sampleLocks\",\"args\":[100000]}")) {
                waitFor(sampling, n);
                if (way.sendMore()) ch.write(ByteBuffer.wrap(new byte[] {'x'}));
            }
            waitFor(interrupted, n);
        }
        // Every call thread is free again: as many long calls as the limit are taken at once.
        List<SocketChannel> held = new ArrayList<>();
        try {
            for (int i = 0; i < ChannelServer.MAX_CALLS; i++) held.add(send(server.socket(), "{\"op\":\"sampleLocks\",\"args\":[30]}"));
            waitFor(sampling, n + ChannelServer.MAX_CALLS);
        } finally {
            for (SocketChannel ch : held) ch.close();
        }
        waitFor(interrupted, n + ChannelServer.MAX_CALLS);
    }

    @Test
    void aBusyChannelSaysAtOnceWhatHoldsIt() throws Exception {
        AtomicInteger sampling = new AtomicInteger();
        AtomicInteger interrupted = new AtomicInteger();
        openWithEndlessSampling(sampling, interrupted);
        List<SocketChannel> held = new ArrayList<>();
        try {
            for (int i = 0; i < ChannelServer.MAX_CALLS; i++) held.add(send(server.socket(), "{\"op\":\"sampleLocks\",\"args\":[30]}"));
            waitFor(sampling, ChannelServer.MAX_CALLS);
            long start = System.nanoTime();
            String answer = exchange(frame("{\"op\":\"getOptions\",\"args\":[]}"), false);
            long millis = (System.nanoTime() - start) / 1_000_000L;
            String running = "sampleLocks\\(30\\) for \\d+ s";
            assertTrue(answer.matches(java.util.regex.Pattern.quote("{\"error\":{\"kind\":\"busy\",\"message\":\"busy: 4 calls running (")
                                      + running + "(, " + running + "){3}\\)\"}}"), answer);
            assertTrue(millis >= ChannelServer.TURN_WAIT_MILLIS - 50 && millis < ChannelServer.TURN_WAIT_MILLIS + 5_000,
                       "answered busy after " + millis + " ms");
        } finally {
            for (SocketChannel ch : held) ch.close();
        }
        waitFor(interrupted, ChannelServer.MAX_CALLS);
        assertEquals("{\"value\":\"getOptions\"}", exchange(frame("{\"op\":\"getOptions\",\"args\":[]}"), false));
    }

    static List<Path> list(Path dir) throws IOException {
        try (var s = Files.list(dir)) {
            return s.sorted().toList();
        }
    }
}
