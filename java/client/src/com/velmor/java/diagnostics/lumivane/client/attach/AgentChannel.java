package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.agent.wire.Frames;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonBinder;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonReader;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.VmIdentity;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import java.io.IOException;
import java.lang.reflect.Method;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;

/**
 * The client's side of the agent's private channel: every call of a
 * {@link LumivaneMXBean} method (through {@link AgentStub}) is one request
 * (the method's name and its arguments), sent over a new connection to the
 * VM's socket; the answer is read into the method's declared return type. Both with the agent's own
 * JSON writer, reader and binder, so that a call loads no library's classes
 * (a short command would spend most of its time loading them). A failure in
 * the VM comes back as the same exception a JMX client sees:
 * UnsupportedOperationException when the VM does not offer the feature,
 * IllegalStateException when the call failed, IllegalArgumentException for a
 * bad argument. A channel that breaks is a {@link CliException} saying what
 * happened to the VM.
 *
 * Given the identity of the VM asked for ({@link VmIdentity}), every request
 * names it and every answer must come back as that VM's: the agent carries
 * out nothing for another VM, and an answer that is not proven the asked
 * VM's is never shown.
 */
final class AgentChannel {
    private final long pid;
    private final Path socket;
    /** The VM asked for (null: answers are taken as they come, for a socket of a test's own). */
    private final VmIdentity vm;

    AgentChannel(long pid, Path socket) { this(pid, socket, null); }

    AgentChannel(long pid, Path socket, VmIdentity vm) {
        this.pid = pid;
        this.socket = socket;
        this.vm = vm;
    }

    /** The agent of VM {@code pid} behind {@code socket}. */
    static LumivaneMXBean agent(long pid, Path socket) { return new AgentStub(new AgentChannel(pid, socket)); }

    /** The agent of the VM {@code vm} (host pid {@code pid}) behind {@code socket}, proving each answer its own. */
    static LumivaneMXBean agent(long pid, Path socket, VmIdentity vm) { return new AgentStub(new AgentChannel(pid, socket, vm)); }

    /** Whether something listens on {@code socket} (a connection made and dropped). */
    static boolean answers(Path socket) {
        try (SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            ch.connect(UnixDomainSocketAddress.of(socket));
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * One call of the MXBean's method {@code op} (the one of that name and
     * arity, as the agent's dispatcher finds it): the answer in the method's
     * return type, or the exception the VM reports.
     */
    @SuppressWarnings("unchecked")
    <T> T call(String op, Object... args) {
        return (T) read(exchange(request(op, args, vm)), method(op, args.length));
    }

    private static Method method(String op, int arity) {
        for (Method m : LumivaneMXBean.class.getMethods()) {
            if (m.getName().equals(op) && m.getParameterCount() == arity) return m;
        }
        throw new IllegalArgumentException("the agent's MXBean has no method " + op + " of " + arity + " arguments");
    }

    @Override public String toString() { return "the agent of VM " + pid + " over " + socket; }

    /** The value an answer's body carries for {@code method}, or the exception it reports. */
    Object read(byte[] answer, Method method) {
        Object tree;
        try {
            tree = JsonReader.readAnswer(answer);
        } catch (JsonReader.MalformedException e) {
            throw unreadable();
        }
        if (!(tree instanceof Map)) throw unreadable();
        Map<?, ?> m = (Map<?, ?>) tree;
        if (vm != null) proven(m);
        if (m.containsKey("error")) {
            Object error = m.get("error");
            Map<?, ?> e = error instanceof Map ? (Map<?, ?>) error : Map.of();
            throw failure(method.getName(), text(e.get("kind")), text(e.get("message")));
        }
        if (!m.containsKey("value")) throw unreadable();
        if (method.getReturnType() == void.class) return null;
        try {
            return JsonBinder.bind(m.get("value"), method.getGenericReturnType(), "value");
        } catch (IllegalArgumentException e) {
            throw new CliException(Exit.TARGET, "the agent of VM " + pid + " answered " + method.getName()
                                   + " with a value this client does not read (" + e.getMessage() + ")");
        }
    }

    /** The answer is the asked VM's own, or it is not shown. */
    private void proven(Map<?, ?> answer) {
        VmIdentity said = VmIdentity.from(answer.get("vm"));
        if (said != null && vm.sameAs(said.pid, said.startTicks)) return;
        Object error = answer.get("error");
        Map<?, ?> e = error instanceof Map ? (Map<?, ?>) error : Map.of();
        if (said == null && Dispatcher.WRONG_VM.equals(e.get("kind"))) {
            throw new CliException(Exit.TARGET, "the agent's channel reached for VM " + pid + " belongs to another VM;"
                                   + " nothing was asked of it");
        }
        if (said == null && text(e.get("message")).startsWith("unknown request field")) {
            throw new CliException(Exit.TARGET, "the agent in VM " + pid + " is older than this client and cannot say which VM"
                                   + " it is (a restart of the VM loads this one)");
        }
        throw new CliException(Exit.TARGET, "the agent's channel reached for VM " + pid + " answered as "
                               + (said == null ? "no VM it names" : "another VM (" + said + ")") + ", not as that VM (" + vm
                               + "); its answer is not shown");
    }

    private CliException unreadable() {
        return new CliException(Exit.TARGET, "the agent of VM " + pid + " gave an answer that does not read");
    }

    private static String text(Object v) { return v instanceof String ? (String) v : ""; }

    /** The request text of one call: {"op": NAME, "args": [...]}. */
    static byte[] request(String op, Object[] args) { return request(op, args, null); }

    /** The request text of one call for the VM {@code vm}: {"op": NAME, "args": [...], "vm": {...}}. */
    static byte[] request(String op, Object[] args, VmIdentity vm) {
        StringBuilder b = new StringBuilder(64).append("{\"op\":").append(JsonWriter.write(op));
        if (vm != null) b.append(",\"vm\":").append(vm.json());
        b.append(",\"args\":");
        try {
            b.append(JsonWriter.write(args == null ? List.of() : Arrays.asList(args)));
        } catch (JsonWriter.UnwritableException e) {
            throw new IllegalArgumentException("the arguments of " + op + " cannot be written (" + e.getMessage() + ")", e);
        }
        // The writer's text is ASCII.
        return b.append('}').toString().getBytes(StandardCharsets.US_ASCII);
    }

    private RuntimeException failure(String op, String kind, String message) {
        switch (kind) {
            case "notOffered": return new UnsupportedOperationException(message);
            case "badArgument": return new IllegalArgumentException(message);
            case "failed": return new IllegalStateException(message);
            // Said at once by the channel when every call thread is taken.
            case "busy": return new CliException(Exit.TARGET, "the agent of VM " + pid + " is " + message);
            default:
                if (message.startsWith("unknown operation")) {
                    return new CliException(Exit.TARGET, "the agent in VM " + pid + " does not know " + op
                                            + ": it is older than this client (a restart of the VM loads this one)");
                }
                return new CliException(Exit.TARGET, "the agent in VM " + pid + " refused the request " + op + ": " + message);
        }
    }

    /** One request over a new connection: its answer's body. */
    private byte[] exchange(byte[] request) {
        SocketChannel ch;
        try {
            ch = SocketChannel.open(StandardProtocolFamily.UNIX);
        } catch (IOException e) {
            throw new CliException(Exit.FAILED, "cannot open a local socket (" + e.getMessage() + ")");
        }
        StoppedWatch watch = null;
        try (SocketChannel c = ch) {
            try {
                c.connect(UnixDomainSocketAddress.of(socket));
            } catch (IOException e) {
                throw gone("the agent's channel of VM " + pid + " is closed");
            }
            // A stopped VM's socket still takes the connection and the request, and never answers.
            watch = StoppedWatch.start(pid, c);
            c.write(Frames.frame(request));
            ByteBuffer header = ByteBuffer.allocate(Frames.HEADER_BYTES);
            readFully(c, header);
            long length = header.getInt(0) & 0xffffffffL;
            if (length > Frames.MAX_ANSWER_BYTES) {
                throw new CliException(Exit.TARGET, "the agent of VM " + pid + " claims an answer of " + length + " bytes");
            }
            ByteBuffer body = ByteBuffer.allocate((int) length);
            readFully(c, body);
            return body.array();
        } catch (IOException e) {
            if (watch != null && watch.fired()) throw stopped();
            throw gone("the VM " + pid + " closed the agent's channel before answering");
        } finally {
            if (watch != null) watch.close();
        }
    }

    private CliException stopped() {
        return new CliException(Exit.TARGET, "the VM " + pid + " is stopped and cannot answer its agent's channel (kill -CONT "
                                + pid + " continues it)");
    }

    private static void readFully(SocketChannel c, ByteBuffer b) throws IOException {
        while (b.hasRemaining()) {
            if (c.read(b) < 0) throw new IOException("end of stream");
        }
    }

    /** A broken channel, said as what happened to the VM. */
    private CliException gone(String what) {
        if (!Files.isDirectory(Path.of("/proc", Long.toString(pid)))) {
            return new CliException(Exit.TARGET, "the VM " + pid + " exited while lumivane was talking to it");
        }
        return new CliException(Exit.TARGET, what + " (was the agent stopped, or is the VM exiting?)");
    }
}
