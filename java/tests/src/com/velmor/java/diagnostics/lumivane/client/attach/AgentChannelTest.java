package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import com.velmor.java.diagnostics.lumivane.agent.wire.VmIdentity;
import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.lang.reflect.ParameterizedType;
import java.lang.reflect.Proxy;
import java.lang.reflect.RecordComponent;
import java.lang.reflect.Type;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalDouble;
import java.util.OptionalInt;
import java.util.OptionalLong;
import java.util.function.Function;
import org.junit.jupiter.api.Test;

/**
 * Every method of the agent's MXBean interface through the channel's two
 * codecs: arguments written by the client and read by the agent, answers
 * written by the agent and read by the client into the declared return type.
 * The values are made from the types themselves, so a method added to the
 * interface is covered without a change here; a type the channel cannot carry
 * fails here first. {@link Shapes} adds the shapes the interface does not
 * have yet: nested generics, records with Optional, list, map and array
 * members, the smaller primitives.
 */
class AgentChannelTest {
    static final AgentChannel CLIENT = new AgentChannel(7, Path.of("/nonexistent"));

    public enum Colour { RED, GREEN, BLUE }

    public record Inner(String name, long count, Optional<Double> ratio) {}

    public record Everything(long big, Long boxedBig, int small, Integer boxedSmall, short s, Short boxedS, byte b, Byte boxedB,
                      double real, Double boxedReal, float f, Float boxedF, char c, Character boxedC, boolean flag,
                      Boolean boxedFlag, String text, Colour colour, byte[] bytes, int[] ints, double[] reals,
                      Optional<String> note, Optional<Inner> inner, List<Inner> inners, Map<String, List<Long>> byName,
                      OptionalLong ol, OptionalInt oi, OptionalDouble od) {}

    /** Answer and argument types beyond the MXBean's. */
    public interface Shapes {
        Everything everything();

        List<Map<String, Optional<Long>>> nested();

        Map<String, Everything> byName();

        Inner[] inners();

        Optional<Everything> maybe();

        float[] floats();

        short[] shorts();

        char[] chars();

        boolean[] flags();

        List<List<Colour>> colours();

        long exact(long value, double real, float f, char c);

        void take(Everything e, List<List<String>> lists, Map<String, byte[]> blobs, Optional<Long> maybe);
    }

    static final List<Class<?>> INTERFACES = List.of(LumivaneMXBean.class, Shapes.class);

    @Test
    void everyAnswerComesBackEqual() {
        for (Class<?> iface : INTERFACES) {
            int methods = 0;
            for (Method m : iface.getMethods()) {
                if (m.getReturnType() == void.class) continue;
                for (int seed = 0; seed < 4; seed++) {
                    Object value = sample(m.getGenericReturnType(), seed);
                    byte[] answer = ("{\"value\":" + JsonWriter.write(value) + "}").getBytes(StandardCharsets.US_ASCII);
                    Object back = CLIENT.read(answer, m);
                    assertTrue(same(value, back), m.getName() + ": sent " + show(value) + ", read " + show(back));
                }
                methods++;
            }
            assertTrue(methods > (iface == Shapes.class ? 10 : 20), "too few methods seen in " + iface + ": " + methods);
        }
    }

    @Test
    void everyArgumentArrivesEqual() {
        for (Class<?> iface : INTERFACES) everyArgumentArrivesEqual(iface);
    }

    private <T> void everyArgumentArrivesEqual(Class<T> iface) {
        List<Object[]> seen = new ArrayList<>();
        T target = iface.cast(Proxy.newProxyInstance(getClass().getClassLoader(), new Class<?>[] {iface}, (p, m, a) -> {
            seen.add(a == null ? new Object[0] : a);
            return m.getReturnType() == void.class ? null : sample(m.getGenericReturnType(), 1);
        }));
        Dispatcher agent = new Dispatcher(iface, target, s -> { throw new AssertionError(s); });
        int withArguments = 0;
        for (Method m : iface.getMethods()) {
            if (m.getParameterCount() > 0) withArguments++;
            for (int seed = 0; seed < 4; seed++) {
                Object[] args = new Object[m.getParameterCount()];
                for (int k = 0; k < args.length; k++) args[k] = sample(m.getGenericParameterTypes()[k], seed + k);
                seen.clear();
                String answer = agent.answer(new String(AgentChannel.request(m.getName(), args), StandardCharsets.UTF_8));
                assertEquals(1, seen.size(), m.getName() + " not called: " + answer);
                assertTrue(same(args, seen.get(0)), m.getName() + ": sent " + show(args) + ", got " + show(seen.get(0)));
                Object back = CLIENT.read(answer.getBytes(StandardCharsets.US_ASCII), m);
                if (m.getReturnType() != void.class) {
                    assertTrue(same(sample(m.getGenericReturnType(), 1), back), m.getName() + " answer " + show(back));
                }
            }
        }
        assertTrue(withArguments >= 2, "too few methods with arguments in " + iface + ": " + withArguments);
    }

    @Test
    void failuresComeBackAsTheExceptionsAJmxClientSees() throws Exception {
        Method m = LumivaneMXBean.class.getMethod("lockReport");
        Object[][] cases = {
            {new UnsupportedOperationException("lock statistics are not offered by this VM"), UnsupportedOperationException.class,
             "lock statistics are not offered by this VM"},
            {new IllegalStateException("the report could not be made"), IllegalStateException.class, "the report could not be made"},
            {new IllegalArgumentException("negative sampling time"), IllegalArgumentException.class, "negative sampling time"},
            {new NullPointerException("Cannot invoke \"x.y()\""), IllegalStateException.class,
             "the agent could not answer lockReport (an internal error; the agent option verbose describes it)"}};
        for (Object[] c : cases) {
            List<String> notes = new ArrayList<>();
            LumivaneMXBean target = (LumivaneMXBean) Proxy.newProxyInstance(getClass().getClassLoader(),
                new Class<?>[] {LumivaneMXBean.class}, (p, mm, a) -> { throw (Throwable) c[0]; });
            String answer = new Dispatcher(LumivaneMXBean.class, target, notes::add).answer("{\"op\":\"lockReport\",\"args\":[]}");
            RuntimeException e = assertThrows(RuntimeException.class, () -> CLIENT.read(answer.getBytes(StandardCharsets.US_ASCII), m));
            assertEquals(c[1], e.getClass(), answer);
            assertEquals(c[2], e.getMessage());
            assertFalse(e.getMessage().contains("Exception"), e.getMessage());
        }
        CliException old = assertThrows(CliException.class, () -> CLIENT.read(
            Dispatcher.error(Dispatcher.BAD_REQUEST, "unknown operation lockReport").getBytes(StandardCharsets.US_ASCII), m));
        assertEquals("the agent in VM 7 does not know lockReport: it is older than this client (a restart of the VM loads this one)",
                     old.getMessage());
        assertEquals(Exit.TARGET, old.exitCode);
        for (String broken : new String[] {"", "[]", "{\"value\":", "{\"what\":1}", "{\"value\":{\"intervalTicks\":\"x\"}}"}) {
            CliException e = assertThrows(CliException.class, () -> CLIENT.read(broken.getBytes(StandardCharsets.US_ASCII), m));
            assertTrue(e.getMessage().startsWith("the agent of VM 7 "), e.getMessage());
            assertFalse(e.getMessage().contains("Exception") || e.getMessage().contains("line:"), e.getMessage());
        }
    }

    @Test
    void answersThatDoNotReadSaySo() throws Exception {
        String[][] cases = {
            {"lockReport", "", "the agent of VM 7 gave an answer that does not read"},
            {"lockReport", "[]", "the agent of VM 7 gave an answer that does not read"},
            {"lockReport", "{\"value\":", "the agent of VM 7 gave an answer that does not read"},
            {"lockReport", "{\"value\":{}} {}", "the agent of VM 7 gave an answer that does not read"},
            {"lockReport", "{\"what\":1}", "the agent of VM 7 gave an answer that does not read"},
            {"lockReport", "{\"value\":{\"intervalTicks\":\"x\"}}",
             "the agent of VM 7 answered lockReport with a value this client does not read (value.intervalTicks must be a number)"},
            {"getPid", "{\"value\":null}",
             "the agent of VM 7 answered getPid with a value this client does not read (value must be a value, not null)"},
            {"getPid", "{\"value\":9223372036854775808}", "the agent of VM 7 answered getPid with a value this client does not read"
             + " (value must be a whole number in the range of long)"},
            {"getLaunchCount", "{\"value\":1.5}", "the agent of VM 7 answered getLaunchCount with a value this client does not"
             + " read (value must be a whole number in the range of int)"},
            {"isTraceOffered", "{\"value\":\"true\"}", "the agent of VM 7 answered isTraceOffered with a value this client does"
             + " not read (value must be true or false)"},
            {"getThreads", "{\"value\":{\"source\":\"ELSEWHERE\",\"threads\":[]}}", "the agent of VM 7 answered getThreads"
             + " with a value this client does not read (value.source must be one of the names [NATIVE, THREAD_MXBEAN])"},
            {"getThreads", "{\"value\":{\"source\":\"NATIVE\",\"threads\":[{\"name\":\"main\",\"priority\":\"5\"}]}}",
             "the agent of VM 7 answered getThreads with a value this client does not read"
             + " (value.threads[0].priority must be a number)"},
            {"getThreads", "{\"value\":{\"source\":\"NATIVE\"}}", "the agent of VM 7 answered getThreads with a value this"
             + " client does not read (value cannot be made: ThreadReport)"},
            {"getOptionWarnings", "{\"value\":[\"a\",7]}", "the agent of VM 7 answered getOptionWarnings with a value this"
             + " client does not read (value[1] must be a text)"},
            {"traceMetadata", "{\"value\":\"*\"}", "the agent of VM 7 answered traceMetadata with a value this client does"
             + " not read (value must be Base64 text)"}};
        for (String[] c : cases) {
            Method m = Arrays.stream(LumivaneMXBean.class.getMethods()).filter(x -> x.getName().equals(c[0])).findFirst().get();
            CliException e = assertThrows(CliException.class, () -> CLIENT.read(c[1].getBytes(StandardCharsets.UTF_8), m), c[1]);
            assertEquals(c[2], e.getMessage(), c[1]);
            assertEquals(Exit.TARGET, e.exitCode, c[1]);
        }
    }

    @Test
    void unknownMembersAreIgnoredAndTheEnvelopeDecides() throws Exception {
        Method m = LumivaneMXBean.class.getMethod("getThreads");
        Object back = CLIENT.read(("{\"value\":{\"source\":\"NATIVE\",\"newer\":{\"x\":[1]},\"threads\":[{\"name\":\"main\","
                                   + "\"priority\":5,\"state\":\"RUNNABLE\",\"daemon\":false,\"cpu\":12}]},\"took\":3}")
                                      .getBytes(StandardCharsets.UTF_8), m);
        assertEquals(new ThreadReport(ThreadReport.Source.NATIVE,
                                      List.of(new ThreadEntry("main", 5, "RUNNABLE", false, List.of(), null, null))), back);
        assertEquals(null, CLIENT.read("{\"value\":null}".getBytes(StandardCharsets.UTF_8), LumivaneMXBean.class.getMethod("startTrace")));
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> CLIENT.read(
            "{\"value\":1,\"error\":{\"kind\":\"failed\",\"message\":\"no\"}}".getBytes(StandardCharsets.UTF_8), m));
        assertEquals("no", e.getMessage());
    }

    /** A value of a type, different for each seed, with the edges the channel must carry. */
    static Object sample(Type t, int seed) { return sample(t, seed, true); }

    /** In a list or array no element is null: the records copy their lists with List.copyOf. */
    static Object sample(Type t, int seed, boolean nullable) {
        if (t instanceof ParameterizedType) {
            ParameterizedType p = (ParameterizedType) t;
            Type[] a = p.getActualTypeArguments();
            Class<?> raw = (Class<?>) p.getRawType();
            if (raw == List.class) {
                List<Object> l = new ArrayList<>();
                for (int k = 0; k < seed % 3 + 1; k++) l.add(sample(a[0], seed + k, false));
                return l;
            }
            if (raw == Map.class) {
                Map<Object, Object> m = new LinkedHashMap<>();
                for (int k = 0; k < seed % 3; k++) m.put(sample(a[0], seed + k) + "#" + k, sample(a[1], seed + k));
                return m;
            }
            if (raw == Optional.class) return seed % 2 == 0 ? Optional.empty() : Optional.of(sample(a[0], seed, false));
            throw new AssertionError("no sample for " + t);
        }
        Class<?> c = (Class<?>) t;
        boolean boxed = !c.isPrimitive() && (Number.class.isAssignableFrom(c) || c == Boolean.class || c == Character.class);
        if (nullable && (boxed || c == String.class) && seed % 4 == 3) return null;
        if (c == String.class) {
            String[] s = {"plain", "", "tab\t\"quote\" \\ \u001b[31m \u00e9 \u4e2d \ud83d\ude00", "lone \ud800 surrogate"};
            return s[seed % s.length];
        }
        if (c == long.class || c == Long.class) return new long[] {Long.MAX_VALUE, Long.MIN_VALUE, 0, 42}[seed % 4];
        if (c == int.class || c == Integer.class) return new int[] {Integer.MAX_VALUE, Integer.MIN_VALUE, -1, 7}[seed % 4];
        if (c == boolean.class || c == Boolean.class) return seed % 2 == 0;
        if (c == double.class || c == Double.class) return new double[] {0.125, Double.NaN, 1e300, -0.0}[seed % 4];
        if (c == float.class || c == Float.class) return new float[] {Float.MAX_VALUE, -0.0f, Float.NEGATIVE_INFINITY, 0.1f}[seed % 4];
        if (c == short.class || c == Short.class) return new short[] {Short.MIN_VALUE, Short.MAX_VALUE, 0, -1}[seed % 4];
        if (c == byte.class || c == Byte.class) return new byte[] {Byte.MIN_VALUE, Byte.MAX_VALUE, 0, 1}[seed % 4];
        if (c == char.class || c == Character.class) return new char[] {'a', '\u0000', '\ud800', '"'}[seed % 4];
        if (c == OptionalLong.class) return seed % 2 == 0 ? OptionalLong.empty() : OptionalLong.of(Long.MIN_VALUE + seed);
        if (c == OptionalInt.class) return seed % 2 == 1 ? OptionalInt.empty() : OptionalInt.of(Integer.MAX_VALUE - seed);
        if (c == OptionalDouble.class) return seed % 2 == 0 ? OptionalDouble.empty() : OptionalDouble.of(seed == 1 ? Double.NaN : -0.0);
        if (c.isEnum()) return c.getEnumConstants()[seed % c.getEnumConstants().length];
        if (c == byte[].class) return new byte[] {0, -1, 127, (byte) seed};
        if (c.isArray()) {
            Object a = Array.newInstance(c.getComponentType(), seed % 3 + (seed == 2 ? 0 : 1));
            for (int k = 0; k < Array.getLength(a); k++) Array.set(a, k, sample(c.getComponentType(), seed + k, false));
            return a;
        }
        if (c.isRecord()) {
            RecordComponent[] rc = c.getRecordComponents();
            Class<?>[] types = new Class<?>[rc.length];
            Object[] values = new Object[rc.length];
            for (int k = 0; k < rc.length; k++) {
                types[k] = rc[k].getType();
                values[k] = sample(rc[k].getGenericType(), seed + k);
            }
            try {
                return c.getDeclaredConstructor(types).newInstance(values);
            } catch (ReflectiveOperationException e) {
                throw new AssertionError(e);
            }
        }
        throw new AssertionError("no sample for " + c.getName() + ": the channel test needs one for a new type");
    }

    /**
     * Equal values, arrays by content: also inside records, lists, maps and
     * Optional, where equals compares arrays by identity.
     */
    static boolean same(Object a, Object b) {
        if (a == null || b == null) return a == b;
        if (a.getClass() != b.getClass() && !(a instanceof List && b instanceof List) && !(a instanceof Map && b instanceof Map)) {
            return false;
        }
        if (a instanceof Record) {
            for (RecordComponent rc : a.getClass().getRecordComponents()) {
                try {
                    rc.getAccessor().setAccessible(true);
                    if (!same(rc.getAccessor().invoke(a), rc.getAccessor().invoke(b))) return false;
                } catch (ReflectiveOperationException e) {
                    throw new AssertionError(e);
                }
            }
            return true;
        }
        if (a instanceof List) {
            List<?> x = (List<?>) a;
            List<?> y = (List<?>) b;
            if (x.size() != y.size()) return false;
            for (int i = 0; i < x.size(); i++) {
                if (!same(x.get(i), y.get(i))) return false;
            }
            return true;
        }
        if (a instanceof Map) {
            Map<?, ?> x = (Map<?, ?>) a;
            Map<?, ?> y = (Map<?, ?>) b;
            if (!x.keySet().equals(y.keySet())) return false;
            for (Object k : x.keySet()) {
                if (!same(x.get(k), y.get(k))) return false;
            }
            return true;
        }
        if (a instanceof Optional) return same(((Optional<?>) a).orElse(null), ((Optional<?>) b).orElse(null));
        if (a instanceof Object[]) {
            Object[] x = (Object[]) a;
            Object[] y = (Object[]) b;
            if (x.length != y.length) return false;
            for (int i = 0; i < x.length; i++) {
                if (!same(x[i], y[i])) return false;
            }
            return true;
        }
        return Objects.deepEquals(a, b);
    }

    static String show(Object v) {
        Function<Object, String> f = o -> o != null && o.getClass().isArray() && !(o instanceof Object[])
            ? java.util.Arrays.toString(toObjects(o)) : String.valueOf(o);
        return v instanceof Object[] ? java.util.Arrays.deepToString((Object[]) v) : f.apply(v);
    }

    static Object[] toObjects(Object a) {
        Object[] o = new Object[Array.getLength(a)];
        for (int i = 0; i < o.length; i++) o[i] = Array.get(a, i);
        return o;
    }

    /** With the VM asked for named, only an answer that says it is that VM's is read; nothing else is shown. */
    @Test
    void onlyAnAnswerProvenTheAskedVmsIsRead() throws Exception {
        AgentChannel proving = new AgentChannel(7, Path.of("/nonexistent"), new VmIdentity(1, 500));
        Method version = LumivaneMXBean.class.getMethod("getAgentVersion");
        assertEquals("1.0", proving.read("{\"value\":\"1.0\",\"vm\":{\"pid\":1,\"start\":501}}".getBytes(StandardCharsets.US_ASCII), version));
        String[][] refused = {
            {"{\"value\":\"1.0\"}", "the agent's channel reached for VM 7 answered as no VM it names, not as that VM"
                                      + " (pid 1 in its namespace, started at tick 500); its answer is not shown"},
            {"{\"value\":\"1.0\",\"vm\":{\"pid\":1,\"start\":900}}", "the agent's channel reached for VM 7 answered as another VM"
                                      + " (pid 1 in its namespace, started at tick 900), not as that VM (pid 1 in its namespace,"
                                      + " started at tick 500); its answer is not shown"},
            {"{\"error\":{\"kind\":\"wrongVm\",\"message\":\"no\"}}", "the agent's channel reached for VM 7 belongs to another VM;"
                                      + " nothing was asked of it"},
            {"{\"error\":{\"kind\":\"badRequest\",\"message\":\"unknown request field \\\"vm\\\"\"}}", "the agent in VM 7 is older"
                                      + " than this client and cannot say which VM it is (a restart of the VM loads this one)"}};
        for (String[] c : refused) {
            CliException e = assertThrows(CliException.class, () -> proving.read(c[0].getBytes(StandardCharsets.US_ASCII), version), c[0]);
            assertEquals(c[1], e.getMessage(), c[0]);
        }
        assertEquals("{\"op\":\"getPid\",\"vm\":{\"pid\":1,\"start\":500},\"args\":[]}",
                     new String(AgentChannel.request("getPid", new Object[0], new VmIdentity(1, 500)),
                                StandardCharsets.US_ASCII));
    }
}
