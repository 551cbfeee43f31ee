package com.velmor.java.diagnostics.lumivane.agent.channel;

import com.velmor.java.diagnostics.lumivane.agent.wire.JsonBinder;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonReader;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.VmIdentity;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Type;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;

/**
 * Carries out one request of the channel on an interface: the request
 * {@code {"op": NAME, "args": [...]}} names a method of the interface and its
 * arguments; the answer is {@code {"value": V}} with the method's return value
 * (null for void), or {@code {"error": {"kind": K, "message": M}}}.
 *
 * Kinds: {@value #NOT_OFFERED} (the method threw UnsupportedOperationException),
 * {@value #FAILED} (IllegalStateException, or anything unexpected),
 * {@value #BAD_ARGUMENT} (IllegalArgumentException, or an argument that does
 * not fit the parameter) and {@value #BAD_REQUEST} (not a request: malformed,
 * an unknown operation, the wrong number of arguments; no method is called)
 * and {@value #BUSY} (every call thread of the channel is taken; said by
 * the channel itself, with what holds it).
 * Every method of the interface is an operation, so a method added to it
 * needs nothing here.
 *
 * A request may name the VM it is meant for, {@code "vm": {"pid": P,
 * "start": T}} ({@link VmIdentity}): one meant for another VM is answered
 * {@value #WRONG_VM} and nothing is called; every other answer to it then
 * carries this VM's own {@code "vm"}, so that the client can tell whose
 * answer it reads.
 */
public final class Dispatcher {
    public static final String NOT_OFFERED = "notOffered";
    public static final String FAILED = "failed";
    public static final String BAD_ARGUMENT = "badArgument";
    public static final String BAD_REQUEST = "badRequest";
    public static final String BUSY = "busy";
    public static final String WRONG_VM = "wrongVm";
    /** The longest description of a call that a busy answer gives. */
    private static final int DESCRIPTION_CHARS = 80;

    private final Object target;
    private final Map<String, Method[]> byName = new HashMap<>();
    private final Consumer<String> notice;
    /** This VM (null when /proc cannot say: requests that name a VM are then refused). */
    private final VmIdentity self;

    /**
     * @param iface the interface whose methods are the operations
     * @param target the object that carries them out
     * @param notice where to describe an unexpected failure (the agent's diagnostics)
     */
    public <T> Dispatcher(Class<T> iface, T target, Consumer<String> notice) {
        this(iface, target, notice, selfOrNull());
    }

    /** As above, answering as the VM {@code self}. */
    public <T> Dispatcher(Class<T> iface, T target, Consumer<String> notice, VmIdentity self) {
        this.target = target;
        this.notice = notice;
        this.self = self;
        for (Method m : iface.getMethods()) {
            if (Modifier.isStatic(m.getModifiers())) continue;
            Method[] old = byName.get(m.getName());
            Method[] now = old == null ? new Method[1] : java.util.Arrays.copyOf(old, old.length + 1);
            now[now.length - 1] = m;
            byName.put(m.getName(), now);
        }
    }

    private static VmIdentity selfOrNull() {
        try {
            return VmIdentity.self();
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** The answer text for a request text; never throws. */
    public String answer(String request) {
        Object tree;
        try {
            tree = JsonReader.read(request);
        } catch (JsonReader.MalformedException e) {
            return error(BAD_REQUEST, e.getMessage());
        } catch (OutOfMemoryError | RuntimeException | StackOverflowError e) {
            return error(FAILED, "the agent could not read the request");
        }
        if (tree instanceof Map && ((Map<?, ?>) tree).containsKey("vm")) {
            VmIdentity asked = VmIdentity.from(((Map<?, ?>) tree).get("vm"));
            if (asked == null) return error(BAD_REQUEST, "\"vm\" is an object with \"pid\" and \"start\"");
            if (self == null || !self.sameAs(asked.pid, asked.startTicks)) {
                return error(WRONG_VM, "this channel is not the one of the VM asked for ("
                             + (self == null ? "this VM cannot say which it is" : "it is the VM with " + self) + ")");
            }
            return stamped(answerTree(tree));
        }
        return answerTree(tree);
    }

    /** An answer that says which VM gives it. */
    private String stamped(String answer) {
        return answer.substring(0, answer.length() - 1) + ",\"vm\":" + self.json() + "}";
    }

    /** A refusal of the channel's own (a busy channel), said as this VM when the request names one. */
    public String refuse(String request, String kind, String message) {
        String answer = error(kind, message);
        try {
            Object tree = JsonReader.read(request);
            if (self != null && tree instanceof Map && ((Map<?, ?>) tree).containsKey("vm")) {
                VmIdentity asked = VmIdentity.from(((Map<?, ?>) tree).get("vm"));
                if (asked != null && self.sameAs(asked.pid, asked.startTicks)) return stamped(answer);
            }
        } catch (RuntimeException e) {
            // said without a VM's name: the client takes it as no answer
        }
        return answer;
    }

    private String answerTree(Object tree) {
        String op = "?";
        try {
            if (!(tree instanceof Map)) return error(BAD_REQUEST, "a request is an object with \"op\" and \"args\"");
            Map<?, ?> req = (Map<?, ?>) tree;
            for (Object k : req.keySet()) {
                if (!k.equals("op") && !k.equals("args") && !k.equals("vm")) {
                    return error(BAD_REQUEST, "unknown request field \"" + k + "\"");
                }
            }
            if (!(req.get("op") instanceof String)) return error(BAD_REQUEST, "a request names its operation in \"op\"");
            op = (String) req.get("op");
            Object a = req.containsKey("args") ? req.get("args") : List.of();
            if (!(a instanceof List)) return error(BAD_REQUEST, "\"args\" is an array");
            List<?> args = (List<?>) a;
            Method[] ms = byName.get(op);
            if (ms == null) return error(BAD_REQUEST, "unknown operation " + printable(op));
            Method m = null;
            for (Method c : ms) {
                if (c.getParameterCount() == args.size()) m = c;
            }
            if (m == null) {
                return error(BAD_REQUEST, "operation " + op + " takes " + ms[0].getParameterCount() + " argument"
                             + (ms[0].getParameterCount() == 1 ? "" : "s") + ", not " + args.size());
            }
            Type[] types = m.getGenericParameterTypes();
            Object[] values = new Object[types.length];
            try {
                for (int k = 0; k < types.length; k++) {
                    values[k] = JsonBinder.bind(args.get(k), types[k], "argument " + (k + 1) + " of " + op);
                }
            } catch (IllegalArgumentException e) {
                return error(BAD_ARGUMENT, e.getMessage());
            }
            Object value;
            try {
                value = m.invoke(target, values);
            } catch (InvocationTargetException e) {
                return thrown(op, e.getCause());
            }
            StringBuilder b = new StringBuilder(256).append("{\"value\":");
            try {
                JsonWriter.writeTo(b, value);
            } catch (JsonWriter.UnwritableException e) {
                return error(FAILED, "the answer of " + op + " cannot travel over the channel: " + e.getMessage());
            }
            return b.append('}').toString();
        } catch (OutOfMemoryError e) {
            return error(FAILED, "the VM ran out of memory while answering " + op);
        } catch (IllegalAccessException | RuntimeException | StackOverflowError e) {
            notice.accept("channel operation " + op + " failed: " + e);
            return error(FAILED, "the agent could not answer " + op + " (an internal error; the agent option verbose describes it)");
        }
    }

    private String thrown(String op, Throwable t) {
        String message = t.getMessage();
        if (t instanceof UnsupportedOperationException) return error(NOT_OFFERED, message == null ? op + " is not offered" : message);
        if (t instanceof IllegalArgumentException) return error(BAD_ARGUMENT, message == null ? "a bad argument for " + op : message);
        if (t instanceof IllegalStateException && message != null) return error(FAILED, message);
        if (t instanceof OutOfMemoryError) return error(FAILED, "the VM ran out of memory while answering " + op);
        notice.accept("channel operation " + op + " failed: " + t);
        return error(FAILED, "the agent could not answer " + op + " (an internal error; the agent option verbose describes it)");
    }

    /** An error answer. */
    public static String error(String kind, String message) {
        StringBuilder b = new StringBuilder(64 + message.length()).append("{\"error\":{\"kind\":");
        JsonWriter.writeTo(b, kind);
        b.append(",\"message\":");
        JsonWriter.writeTo(b, message);
        return b.append("}}").toString();
    }

    /**
     * A request as a busy answer names it: its operation and arguments
     * ({@code sampleLocks(30)}), cut short and without control characters.
     */
    public static String describe(String request) {
        try {
            Object tree = JsonReader.read(request);
            if (tree instanceof Map && ((Map<?, ?>) tree).get("op") instanceof String) {
                Map<?, ?> req = (Map<?, ?>) tree;
                StringBuilder b = new StringBuilder().append(req.get("op")).append('(');
                Object args = req.get("args");
                if (args instanceof List) {
                    String sep = "";
                    for (Object v : (List<?>) args) {
                        b.append(sep);
                        sep = ", ";
                        if (v instanceof java.math.BigDecimal) b.append(((java.math.BigDecimal) v).toPlainString());
                        else if (v instanceof String) JsonWriter.writeTo(b, v);
                        else if (v instanceof List || v instanceof Map) b.append("...");
                        else b.append(v);
                    }
                }
                return printable(b.append(')').toString(), DESCRIPTION_CHARS);
            }
        } catch (RuntimeException e) {
            // malformed or unwritable: described as unknown below
        }
        return "a request";
    }

    /** An operation name as the request gave it, cut short and without control characters. */
    private static String printable(String op) { return printable(op, 80); }

    private static String printable(String op, int max) {
        StringBuilder b = new StringBuilder();
        for (int k = 0; k < op.length() && k < max; k++) {
            char c = op.charAt(k);
            b.append(c < 0x20 || c == 0x7f ? '?' : c);
        }
        return b.length() < op.length() ? b + "..." : b.toString();
    }
}
