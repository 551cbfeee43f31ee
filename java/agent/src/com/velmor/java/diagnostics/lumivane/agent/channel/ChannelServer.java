package com.velmor.java.diagnostics.lumivane.agent.channel;

import com.velmor.java.diagnostics.lumivane.agent.wire.ChannelPath;
import com.velmor.java.diagnostics.lumivane.agent.wire.Frames;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ClosedSelectorException;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.function.BinaryOperator;
import java.util.function.Consumer;
import java.util.function.UnaryOperator;

/**
 * The agent's side of the private local channel: a Unix-domain socket in the
 * VM's private directory ({@link ChannelPath}), mode 0600, served by one daemon
 * thread named {@value #THREAD_NAME} (thread listings of the agent leave it
 * out).
 *
 * The thread reads every open connection at once without blocking, so an idle
 * or slow peer holds up no one: a request must arrive whole within
 * {@link #REQUEST_TIMEOUT_MILLIS} of the connection and be at most
 * {@link Frames#MAX_REQUEST_BYTES} long (a longer claimed length is answered
 * with an error at once, before any of it is read, and its buffer grows only
 * with the bytes that really come), and must be valid UTF-8; anything else is
 * answered with an error and closed, and never reaches the operations.
 * A complete request is carried out on a short-lived thread of its own,
 * named {@value #CALL_THREAD_NAME} (also left out of the agent's listings),
 * so that a long call (a lock sampling of some seconds) holds up no other
 * client; at most {@link #MAX_CALLS} run at once. A later one waits its turn;
 * once no call has ended for {@link #TURN_WAIT_MILLIS} while it waited, it is
 * answered {@value Dispatcher#BUSY} with the calls that hold the channel,
 * rather than leave its client waiting for its whole time limit. A call ends when its peer goes
 * away (closes the connection, or sends anything after its request): its
 * thread is interrupted, which ends a sampling and closes what it recorded,
 * so an abandoned client holds nothing in the VM.
 * The answer must be taken within {@link #ANSWER_TIMEOUT_MILLIS}. At most
 * {@link #MAX_CONNECTIONS} connections are open at once; more wait in the
 * socket's backlog until one ends. The socket and its directory are removed
 * when the VM exits.
 */
public final class ChannelServer {
    public static final String THREAD_NAME = "Lumivane channel";
    /** Name of the thread that carries out one request. */
    public static final String CALL_THREAD_NAME = "Lumivane channel call";
    public static final int MAX_CALLS = 4;
    /**
     * How long a request waits for a free call thread, while no call ends,
     * before it is answered busy: calls that come and go keep it waiting.
     */
    public static final long TURN_WAIT_MILLIS = 3_000;
    public static final long REQUEST_TIMEOUT_MILLIS = 10_000;
    static final long ANSWER_TIMEOUT_MILLIS = 60_000;
    static final int MAX_CONNECTIONS = 128;
    static final int BACKLOG = 256;
    private static final int FIRST_BUFFER_BYTES = 64 << 10;

    private final Path directory;
    private final Path socket;
    private final ServerSocketChannel server;
    private final Selector selector;
    private final UnaryOperator<String> operations;
    /** The busy answer to a request, given the message (as the VM the request names, where it names one). */
    private final BinaryOperator<String> busyAnswer;
    private final Consumer<String> notice;
    private final List<Connection> connections = new ArrayList<>();
    /** Requests waiting for a call thread, and those being carried out: the serving thread's own. */
    private final ArrayDeque<Connection> waiting = new ArrayDeque<>();
    private final List<Connection> running = new ArrayList<>();
    /** When a call last ended (the serving thread's own). */
    private long lastEnd = System.nanoTime();
    /** Calls carried out, handed back to the serving thread. */
    private final ConcurrentLinkedQueue<Connection> done = new ConcurrentLinkedQueue<>();
    private final Thread thread;
    private final SelectionKey acceptKey;
    private volatile boolean closed;

    private ChannelServer(Path directory, Path socket, ServerSocketChannel server, Selector selector, SelectionKey acceptKey,
                          UnaryOperator<String> operations, BinaryOperator<String> busyAnswer, Consumer<String> notice) {
        this.busyAnswer = busyAnswer;
        this.acceptKey = acceptKey;
        this.directory = directory;
        this.socket = socket;
        this.server = server;
        this.selector = selector;
        this.operations = operations;
        this.notice = notice;
        this.thread = new Thread(this::serve, THREAD_NAME);
        thread.setDaemon(true);
    }

    /**
     * Opens the channel of the VM with process id {@code pid} under {@code root}
     * and starts its thread.
     *
     * @param operations answers a request text with an answer text (never throws)
     * @param notice where to describe a failure of the channel itself (the agent's diagnostics)
     * @throws IOException with the reason when the directory or the socket cannot be made
     */
    public static ChannelServer open(Path root, long pid, UnaryOperator<String> operations, Consumer<String> notice)
            throws IOException {
        return openIn(ChannelPath.directory(root, pid), operations, notice);
    }

    /** Opens a channel in the private directory {@code dir} (see {@link ChannelPath#directoryIn}). */
    public static ChannelServer openIn(Path dir, UnaryOperator<String> operations, Consumer<String> notice) throws IOException {
        return openIn(dir, operations, new PlainBusy(), notice);
    }

    /** As {@link #open}, carried out by {@code d}, which also says the busy answers. */
    public static ChannelServer open(Path root, long pid, Dispatcher d, Consumer<String> notice) throws IOException {
        return openIn(ChannelPath.directory(root, pid), d, notice);
    }

    /** As {@link #openIn}, carried out by {@code d}, which also says the busy answers. */
    public static ChannelServer openIn(Path dir, Dispatcher d, Consumer<String> notice) throws IOException {
        return openIn(dir, new Answers(d), new DispatcherBusy(d), notice);
    }

    /** A dispatcher's answers (classes, not lambdas: a VM's first lambda of a call site is spun at run time). */
    private static final class Answers implements UnaryOperator<String> {
        private final Dispatcher d;

        Answers(Dispatcher d) { this.d = d; }

        @Override public String apply(String request) { return d.answer(request); }
    }

    private static final class DispatcherBusy implements BinaryOperator<String> {
        private final Dispatcher d;

        DispatcherBusy(Dispatcher d) { this.d = d; }

        @Override public String apply(String request, String message) { return d.refuse(request, Dispatcher.BUSY, message); }
    }

    private static final class PlainBusy implements BinaryOperator<String> {
        @Override public String apply(String request, String message) { return Dispatcher.error(Dispatcher.BUSY, message); }
    }

    private static ChannelServer openIn(Path dir, UnaryOperator<String> operations, BinaryOperator<String> busyAnswer,
                                        Consumer<String> notice) throws IOException {
        Path socket = dir.resolve(ChannelPath.SOCKET);
        PrivateDirectory.prepare(dir);
        ServerSocketChannel server = null;
        Selector selector = null;
        SelectionKey acceptKey;
        try {
            server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
            server.bind(UnixDomainSocketAddress.of(socket), BACKLOG);
            Files.setPosixFilePermissions(socket, PrivateDirectory.SOCKET_MODE);
            server.configureBlocking(false);
            selector = Selector.open();
            acceptKey = server.register(selector, SelectionKey.OP_ACCEPT);
        } catch (IOException | RuntimeException e) {
            if (selector != null) selector.close();
            if (server != null) server.close();
            PrivateDirectory.remove(dir);
            throw e instanceof IOException ? (IOException) e : new IOException(e.getMessage(), e);
        }
        ChannelServer s = new ChannelServer(dir, socket, server, selector, acceptKey, operations, busyAnswer, notice);
        s.thread.start();
        return s;
    }

    public Path socket() { return socket; }

    /** The serving thread (for a test's join). */
    public Thread thread() { return thread; }

    /** Stops serving and removes the socket and its directory; safe to call more than once, from any thread. */
    public void close() {
        if (closed) return;
        closed = true;
        try {
            server.close();
        } catch (IOException e) {
            // closing is all that is left to do
        }
        selector.wakeup();
        PrivateDirectory.remove(directory);
    }

    private void serve() {
        try {
            while (!closed) {
                try {
                    step();
                } catch (ClosedSelectorException e) {
                    break;
                } catch (IOException | RuntimeException e) {
                    if (closed) break;
                    notice.accept("channel: " + e);
                    pause();
                } catch (OutOfMemoryError e) {
                    // Drop what is open and go on serving.
                    for (Connection c : new ArrayList<>(connections)) c.close();
                    pause();
                }
            }
        } finally {
            for (Connection c : new ArrayList<>(connections)) c.close();
            try {
                selector.close();
            } catch (IOException e) {
                // nothing more to release
            }
        }
    }

    private static void pause() {
        try {
            Thread.sleep(50);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void step() throws IOException {
        long now = System.nanoTime();
        long wait = 0;
        for (Connection c : connections) {
            if (c.request != null && !waiting.contains(c)) continue;
            long until = c.request != null ? turnEnd(c) : c.deadline;
            long left = Math.max(1, (until - now) / 1_000_000L + 1);
            wait = wait == 0 ? left : Math.min(wait, left);
        }
        selector.select(wait);
        if (closed) return;
        for (SelectionKey k : selector.selectedKeys()) {
            if (!k.isValid()) continue;
            if (k.isAcceptable()) {
                accept();
            } else {
                Connection c = (Connection) k.attachment();
                if (k.isReadable()) c.read();
                if (k.isValid() && k.isWritable()) c.write();
            }
        }
        selector.selectedKeys().clear();
        for (Connection c; (c = done.poll()) != null;) {
            running.remove(c);
            lastEnd = System.nanoTime();
            String answer = c.result;
            c.request = null;
            c.result = null;
            c.thread = null;
            if (!connections.contains(c)) continue;
            if (answer == null) c.close();
            else c.answer(answer);
        }
        while (running.size() < MAX_CALLS && !waiting.isEmpty()) call(waiting.poll());
        now = System.nanoTime();
        for (Connection c : new ArrayList<>(waiting)) {
            if (now - turnEnd(c) < 0) continue;
            waiting.remove(c);
            String request = c.request;
            c.request = null;
            c.answer(busyAnswer.apply(request, busy(now)));
        }
        for (Connection c : new ArrayList<>(connections)) {
            if (c.request != null || now - c.deadline < 0) continue;
            if (c.answer == null) c.fail(Dispatcher.BAD_REQUEST, "no complete request within "
                                                                 + REQUEST_TIMEOUT_MILLIS / 1000 + " s");
            else c.close();
        }
    }

    private void accept() throws IOException {
        SocketChannel ch;
        while (connections.size() < MAX_CONNECTIONS && (ch = server.accept()) != null) {
            ch.configureBlocking(false);
            Connection c = new Connection(ch);
            c.key = ch.register(selector, SelectionKey.OP_READ, c);
            connections.add(c);
        }
        // At the limit, newcomers wait in the socket's backlog until a connection ends.
        acceptKey.interestOps(connections.size() < MAX_CONNECTIONS ? SelectionKey.OP_ACCEPT : 0);
    }

    /**
     * A complete request: carried out now on a call thread, or when one is
     * free. The connection stays watched meanwhile: its peer going away ends
     * the call.
     */
    private void carryOut(Connection c, String request) {
        c.request = request;
        c.queued = System.nanoTime();
        if (running.size() < MAX_CALLS) call(c);
        else waiting.add(c);
    }

    private void call(Connection c) {
        running.add(c);
        c.started = System.nanoTime();
        Thread t = new Thread(new Call(c), CALL_THREAD_NAME);
        t.setDaemon(true);
        c.thread = t;
        try {
            t.start();
        } catch (OutOfMemoryError e) {
            // No thread to be had: carried out on the serving thread.
            c.thread = null;
            carryOutNow(c);
        }
    }

    /** When a waiting request is answered busy: once no call has ended for the turn's wait since it came. */
    private long turnEnd(Connection c) {
        long since = lastEnd - c.queued > 0 ? lastEnd : c.queued;
        return since + TURN_WAIT_MILLIS * 1_000_000L;
    }

    /** What a request that found no free call thread is told: the calls that hold the channel. */
    private String busy(long now) {
        StringBuilder b = new StringBuilder("busy: ").append(running.size()).append(running.size() == 1 ? " call" : " calls")
                                                     .append(" running (");
        for (int k = 0; k < running.size(); k++) {
            Connection r = running.get(k);
            if (k > 0) b.append(", ");
            b.append(Dispatcher.describe(r.request)).append(" for ").append((now - r.started) / 1_000_000_000L).append(" s");
        }
        return b.append(')').toString();
    }

    /**
     * The peer of a request being carried out (or waiting) went away: the
     * call is told through an interrupt, and its answer, when it comes, is
     * dropped with the connection.
     */
    private void abandoned(Connection c) {
        waiting.remove(c);
        Thread t = c.thread;
        if (t != null) t.interrupt();
        c.close();
    }

    /** One request's thread (a class, not a lambda: a VM's first lambda of a call site is spun at run time). */
    private final class Call implements Runnable {
        private final Connection c;

        Call(Connection c) { this.c = c; }

        @Override public void run() {
            CALLER.set(c);
            try {
                carryOutNow(c);
            } finally {
                CALLER.remove();
            }
        }
    }

    /** The connection whose request the current thread carries out. */
    private static final ThreadLocal<Connection> CALLER = new ThreadLocal<>();

    /**
     * Whether the peer of the request that this thread carries out has gone
     * away (or the thread was told so by an interrupt). Asked at once, not
     * when the serving thread next looks: a call that ends as its peer goes
     * (a heap dump finishing as its client is interrupted) must not take the
     * peer's leaving for a peer still waiting. False outside a channel call.
     */
    public static boolean callerGone() {
        if (Thread.currentThread().isInterrupted()) return true;
        Connection c = CALLER.get();
        if (c == null) return false;
        try {
            return c.peerLeft();
        } catch (IOException e) {
            return true;
        }
    }

    /**
     * The operations never throw; should they all the same (or the VM run out
     * of memory), the peer's connection is dropped, not left waiting, and the
     * VM's standard error hears nothing of it.
     */
    private void carryOutNow(Connection c) {
        String answer = null;
        try {
            answer = operations.apply(c.request);
        } catch (RuntimeException | OutOfMemoryError | StackOverflowError e) {
            // answer stays null: see above
        } finally {
            c.result = answer;
            done.add(c);
            selector.wakeup();
        }
    }

    /** One peer: its request being read, then its answer being written. */
    private final class Connection {
        final SocketChannel ch;
        SelectionKey key;
        final ByteBuffer header = ByteBuffer.allocate(Frames.HEADER_BYTES);
        ByteBuffer body;
        int length = -1;
        ByteBuffer answer;
        /** The request being carried out (set and cleared by the serving thread). */
        String request;
        /** Its answer text, set by the call thread before it hands the connection back. */
        volatile String result;
        /** The thread carrying out the request (the serving thread's own). */
        Thread thread;
        /** When the request was handed to a call thread, and when it began to wait for one. */
        long started;
        long queued;
        long deadline = System.nanoTime() + REQUEST_TIMEOUT_MILLIS * 1_000_000L;

        Connection(SocketChannel ch) { this.ch = ch; }

        /**
         * With a request taken: one request per connection, so its end of
         * stream or anything more means the peer has gone (a non-blocking read).
         */
        boolean peerLeft() throws IOException { return ch.read(ByteBuffer.allocate(1)) != 0; }

        void read() {
            try {
                if (request != null) {
                    if (peerLeft()) abandoned(this);
                    return;
                }
                while (answer == null) {
                    int n;
                    if (length < 0) {
                        n = ch.read(header);
                        if (n < 0) {
                            fail(Dispatcher.BAD_REQUEST, header.position() == 0
                                 ? "the request is empty (a request is a 4-byte length and that many bytes of JSON)"
                                 : "the request ends inside its 4-byte length");
                            return;
                        }
                        if (header.hasRemaining()) return;
                        long claimed = header.getInt(0) & 0xffffffffL;
                        if (claimed == 0) {
                            fail(Dispatcher.BAD_REQUEST, "the request is empty (its length is 0)");
                            return;
                        }
                        if (claimed > Frames.MAX_REQUEST_BYTES) {
                            fail(Dispatcher.BAD_REQUEST, "the request claims " + claimed + " bytes; at most "
                                 + Frames.MAX_REQUEST_BYTES + " are taken");
                            return;
                        }
                        length = (int) claimed;
                        body = ByteBuffer.allocate(Math.min(length, FIRST_BUFFER_BYTES));
                        continue;
                    }
                    if (!body.hasRemaining()) {
                        ByteBuffer bigger = ByteBuffer.allocate((int) Math.min(length, 2L * body.capacity()));
                        body.flip();
                        bigger.put(body);
                        body = bigger;
                    }
                    n = ch.read(body);
                    if (n < 0) {
                        fail(Dispatcher.BAD_REQUEST, "the request ended after " + body.position() + " of its "
                             + length + " bytes");
                        return;
                    }
                    if (n == 0) return;
                    if (body.position() == length) {
                        body.flip();
                        String text;
                        try {
                            text = StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                                .onUnmappableCharacter(CodingErrorAction.REPORT).decode(body).toString();
                        } catch (CharacterCodingException e) {
                            fail(Dispatcher.BAD_REQUEST, "the request is not valid UTF-8");
                            return;
                        }
                        body = null;
                        carryOut(this, text);
                        return;
                    }
                }
            } catch (IOException e) {
                close();
            }
        }

        void fail(String kind, String message) { answer(Dispatcher.error(kind, message)); }

        void answer(String text) {
            answer = Frames.frame(encode(text));
            deadline = System.nanoTime() + ANSWER_TIMEOUT_MILLIS * 1_000_000L;
            key.interestOps(SelectionKey.OP_WRITE);
            write();
        }

        void write() {
            try {
                ch.write(answer);
                if (!answer.hasRemaining()) close();
            } catch (IOException e) {
                close();
            }
        }

        void close() {
            connections.remove(this);
            if (acceptKey.isValid()) acceptKey.interestOps(SelectionKey.OP_ACCEPT);
            if (key != null) key.cancel();
            try {
                ch.close();
            } catch (IOException e) {
                // nothing more to release
            }
        }
    }

    /** The answers are ASCII (see {@link JsonWriter}). */
    private static byte[] encode(String text) { return text.getBytes(StandardCharsets.US_ASCII); }
}
