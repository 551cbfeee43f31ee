package lvtest.client;

import java.io.IOException;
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
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import lvtest.JvmRun;

/**
 * The agent's private channel in a real VM, attached to by the client: no TCP
 * listener and no thread of the agent's but the channel's after ten
 * commands; the directory and socket modes; every kind of bad request
 * answered with its error and the VM still serving; a thousand connections at
 * once; an idle peer; eight peers asking for reports at once, every answer
 * whole and right; the files gone when the VM exits.
 */
public final class ChannelTest {
    static final String CHANNEL_THREAD = "Lumivane channel";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        // Escape analysis off: the concurrent calls include the agent's heap
        // walk, refused where HotSpot's escape barrier can run (EscapeBarrierTest).
        try (Sample s = Sample.plain("-XX:-DoEscapeAnalysis")) {
            String pid = Long.toString(s.pid);
            Path dir = Path.of("/tmp/.lumivane_pid" + pid);
            Path socket = dir.resolve("channel");
            Set<String> before = Proc.threadNames(s.pid);
            JvmRun.check(Proc.tcpListeners(s.pid).isEmpty(), "a TCP listener before the client: " + Proc.tcpListeners(s.pid));

            // The load's first answer: the agent's threads (the channel's, the MXBean's registration that
            // may still run beside it) are not the application's.
            JvmRun.Result first = Client.ok(pid, "threads");
            first.check(!first.out.contains("Lumivane"), "the agent's threads listed by the command that loaded it");

            List<List<String>> ten = List.of(List.of(pid, "version"), List.of(pid, "threads"), List.of(pid, "histogram"),
                List.of(pid, "process"), List.of("--json", pid, "version"), List.of("--json", pid, "threads"),
                List.of("--json", pid, "histogram", "--top", "0"), List.of("--json", pid, "process"), List.of(pid, "threads"),
                List.of(pid, "version"));
            for (List<String> c : ten) Client.ok(c.toArray(new String[0]));

            Set<String> added = new TreeSet<>(Proc.threadNames(s.pid));
            added.removeAll(before);
            JvmRun.check(added.equals(Set.of(CHANNEL_THREAD)), "threads added by ten commands: " + added);
            JvmRun.check(Proc.tcpListeners(s.pid).isEmpty(), "a TCP listener after the client: " + Proc.tcpListeners(s.pid));
            Set<String> unix = Proc.unixListeners(s.pid);
            JvmRun.check(unix.contains(socket.toString()), "the channel does not listen: " + unix);
            for (String u : unix) {
                // The VM's own attach socket shows the name it was bound under before its rename.
                JvmRun.check(u.equals(socket.toString()) || u.matches(".*/\\.java_pid" + pid + "(\\.tmp)?"),
                             "another listening socket: " + u);
            }
            JvmRun.Result t = Client.ok(pid, "threads");
            t.check(!t.out.contains(CHANNEL_THREAD) && !t.out.contains("RMI") && !t.out.contains("JMX"),
                    "the agent's or JMX threads listed");

            // Only the VM's user may enter; the socket is the user's alone.
            JvmRun.check(PosixFilePermissions.toString(Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS)).equals("rwx------"),
                         "directory mode");
            JvmRun.check(PosixFilePermissions.toString(Files.getPosixFilePermissions(socket, LinkOption.NOFOLLOW_LINKS)).equals("rw-------"),
                         "socket mode");
            JvmRun.check(Files.getAttribute(dir, "unix:uid").equals(Files.getAttribute(Path.of("/proc", pid), "unix:uid")),
                         "directory owner");

            badRequests(socket);
            idlePeerHoldsUpNoOne(socket);
            thousandConnections(socket);
            concurrentCalls(socket);
            // Unharmed and still serving.
            // (The sample's own threads end after its two minutes; a loaded machine can take that long to get here.)
            JvmRun.check(Client.ok(pid, "threads").out.startsWith("Threads of VM " + pid + ": "), "no thread listing");
            Expect.sampleHistogram(Client.ok(pid, "histogram", "--top", "0", "--json"));
            JvmRun.check(Proc.threadNames(s.pid).containsAll(Set.of(CHANNEL_THREAD, "main")), "the channel's thread died");

            s.stopAndCheck();
            JvmRun.check(!Files.exists(dir, LinkOption.NOFOLLOW_LINKS), "the channel's directory is left after the VM exited");
        }
        System.out.println("the agent's channel: ok");
    }

    /**
     * Eight peers at once, each asking for a mix of the agent's reports (the
     * channel carries out four at a time): every answer is whole and says
     * what it says when asked alone.
     */
    static void concurrentCalls(Path socket) throws Exception {
        List<String> ops = new ArrayList<>(List.of("{\"op\":\"getThreads\",\"args\":[]}", "{\"op\":\"getProcessFigures\",\"args\":[]}",
                                                   "{\"op\":\"getMemoryReport\",\"args\":[]}", "{\"op\":\"getLiveSample\",\"args\":[]}"));
        String sources = call(socket, "{\"op\":\"getHistogramSources\",\"args\":[]}");
        for (Object source : Json.array(Json.object(Json.parse(sources)).get("value"))) {
            ops.add("{\"op\":\"classHistogramFrom\",\"args\":[\"" + source + "\",false,0]}");
        }
        JvmRun.check(ops.size() >= 5, "no histogram source: " + sources);
        List<String> faults = Collections.synchronizedList(new ArrayList<>());
        List<Thread> peers = new ArrayList<>();
        for (int p = 0; p < 8; p++) {
            int first = p;
            Thread t = new Thread(() -> {
                for (int i = 0; i < 12; i++) {
                    String op = ops.get((first + i) % ops.size());
                    try {
                        String fault = wrongAnswer(op, call(socket, op));
                        if (fault != null) faults.add(fault);
                    } catch (IOException | RuntimeException e) {
                        faults.add(op + ": " + e);
                    }
                }
            }, "peer-" + p);
            peers.add(t);
            t.start();
        }
        for (Thread t : peers) t.join();
        JvmRun.check(faults.isEmpty(), faults.size() + " wrong answers to concurrent calls, the first: " + (faults.isEmpty() ? "" : faults.get(0)));
    }

    static String call(Path socket, String request) throws IOException {
        return exchange(socket, frame(request.getBytes(StandardCharsets.UTF_8)), false);
    }

    /** What is wrong with the answer to one of the reports, or null. */
    static String wrongAnswer(String op, String answer) {
        if (answer == null || !answer.startsWith("{\"value\":")) return op + " answered " + answer;
        Map<String, Object> v = Json.object(Json.object(Json.parse(answer)).get("value"));
        if (op.contains("getThreads") || op.contains("getLiveSample")) {
            Map<String, Object> report = op.contains("getThreads") ? v : Json.object(v.get("threads"));
            Set<String> names = new TreeSet<>();
            for (Object t : Json.array(report.get("threads"))) names.add((String) Json.object(t).get("name"));
            return names.containsAll(Set.of("lv-ledger-holder", "lv-ledger-blocked", "main")) ? null : op + " lists " + names;
        }
        if (op.contains("getProcessFigures")) {
            long used = Json.number(v.get("heapUsedBytes"));
            return used > 0 && used <= Json.number(v.get("heapCommittedBytes")) ? null : op + " answered " + answer;
        }
        if (op.contains("getMemoryReport")) return Json.array(v.get("categories")).isEmpty() ? op + " answered " + answer : null;
        for (Object c : Json.array(v.get("classes"))) {
            Map<String, Object> e = Json.object(c);
            if ((Sample.PACKAGE + "Order").equals(e.get("className"))) {
                return Json.number(e.get("count")) == Sample.ORDERS ? null : op + " counts " + e.get("count") + " orders";
            }
        }
        return op + " lists no orders";
    }

    static void badRequests(Path socket) throws IOException {
        Object[][] cases = {
            {new byte[0], true, "badRequest", "the request is empty (a request is a 4-byte length and that many bytes of JSON)"},
            {new byte[] {'{'}, true, "badRequest", "the request ends inside its 4-byte length"},
            {new byte[] {0x40, 0, 0, 0}, false, "badRequest", "the request claims 1073741824 bytes; at most 16777216 are taken"},
            {frame(new byte[] {'{', (byte) 0xff, (byte) 0xfe, '}'}), false, "badRequest", "the request is not valid UTF-8"},
            {frame("{\"op\":\"shutdown\",\"args\":[]}".getBytes(StandardCharsets.UTF_8)), false, "badRequest",
             "unknown operation shutdown"},
            {frame("{\"op\":\"classHistogram\",\"args\":[\"all\"]}".getBytes(StandardCharsets.UTF_8)), false, "badArgument",
             "argument 1 of classHistogram must be a number"},
            {frame("{\"op\":\"sampleLocks\",\"args\":[-1]}".getBytes(StandardCharsets.UTF_8)), false, "badArgument",
             "negative sampling time"}};
        for (Object[] c : cases) {
            String answer = exchange(socket, (byte[]) c[0], (Boolean) c[1]);
            String expected = "{\"error\":{\"kind\":\"" + c[2] + "\",\"message\":\"" + c[3] + "\"}}";
            JvmRun.check(expected.equals(answer), "answer " + answer + ", expected " + expected);
        }
        String ok = exchange(socket, frame("{\"op\":\"getAgentVersion\",\"args\":[]}".getBytes(StandardCharsets.UTF_8)), false);
        JvmRun.check("{\"value\":\"1.0\"}".equals(ok), "a good request: " + ok);
    }

    static void idlePeerHoldsUpNoOne(Path socket) throws IOException {
        try (SocketChannel idle = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            idle.connect(UnixDomainSocketAddress.of(socket));
            long start = System.nanoTime();
            String ok = exchange(socket, frame("{\"op\":\"getPid\",\"args\":[]}".getBytes(StandardCharsets.UTF_8)), false);
            JvmRun.check(ok.startsWith("{\"value\":") && System.nanoTime() - start < 3_000_000_000L, "held up by an idle peer: " + ok);
            String told = read(idle);
            long waited = (System.nanoTime() - start) / 1_000_000L;
            JvmRun.check("{\"error\":{\"kind\":\"badRequest\",\"message\":\"no complete request within 10 s\"}}".equals(told)
                         && waited >= 9_000 && waited < 20_000, "the idle peer after " + waited + " ms: " + told);
        }
    }

    static void thousandConnections(Path socket) throws IOException {
        List<SocketChannel> open = new ArrayList<>();
        try {
            for (int i = 0; i < 1000; i++) {
                SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX);
                open.add(ch);
                ch.connect(UnixDomainSocketAddress.of(socket));
            }
        } finally {
            for (SocketChannel ch : open) ch.close();
        }
        for (int i = 0; i < 10; i++) {
            String ok = exchange(socket, frame("{\"op\":\"getLaunchCount\",\"args\":[]}".getBytes(StandardCharsets.UTF_8)), false);
            JvmRun.check("{\"value\":1}".equals(ok), "after a thousand connections: " + ok);
        }
    }

    static byte[] frame(byte[] body) {
        return ByteBuffer.allocate(4 + body.length).putInt(body.length).put(body).array();
    }

    /** Sends bytes, ends the sending side if asked, and reads the answer; null when closed without one. */
    static String exchange(Path socket, byte[] bytes, boolean endSending) throws IOException {
        try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            ch.connect(UnixDomainSocketAddress.of(socket));
            ch.write(ByteBuffer.wrap(bytes));
            if (endSending) ch.shutdownOutput();
            return read(ch);
        }
    }

    static String read(SocketChannel ch) throws IOException {
        ByteBuffer header = ByteBuffer.allocate(4);
        while (header.hasRemaining()) if (ch.read(header) < 0) return null;
        ByteBuffer body = ByteBuffer.allocate(header.getInt(0));
        while (body.hasRemaining()) if (ch.read(body) < 0) throw new IOException("answer cut short");
        return new String(body.array(), StandardCharsets.UTF_8);
    }
}
