package com.velmor.java.diagnostics.lumivane.client;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import com.velmor.java.diagnostics.lumivane.agent.channel.JsonWriter;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.lang.reflect.ParameterizedType;
import java.lang.reflect.Proxy;
import java.lang.reflect.RecordComponent;
import java.lang.reflect.Type;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.function.Function;
import org.junit.jupiter.api.Test;

/**
 * Every method of the agent's MXBean interface through the channel's two
 * codecs: arguments written by the client (Jackson) and read by the agent,
 * answers written by the agent and read by the client into the declared
 * return type. The values are made from the types themselves, so a method
 * added to the interface is covered without a change here; a type the
 * channel cannot carry fails here first.
 */
class AgentChannelTest {
    static final AgentChannel CLIENT = new AgentChannel(7, Path.of("/nonexistent"));

    @Test
    void everyAnswerComesBackEqual() {
        int methods = 0;
        for (Method m : LumivaneMXBean.class.getMethods()) {
            if (m.getReturnType() == void.class) continue;
            for (int seed = 0; seed < 4; seed++) {
                Object value = sample(m.getGenericReturnType(), seed);
                byte[] answer = ("{\"value\":" + JsonWriter.write(value) + "}").getBytes(StandardCharsets.US_ASCII);
                Object back = CLIENT.read(answer, m);
                assertTrue(Objects.deepEquals(value, back), m.getName() + ": sent " + show(value) + ", read " + show(back));
            }
            methods++;
        }
        assertTrue(methods > 20, "too few methods seen: " + methods);
    }

    @Test
    void everyArgumentArrivesEqual() {
        List<Object[]> seen = new ArrayList<>();
        LumivaneMXBean target = (LumivaneMXBean) Proxy.newProxyInstance(getClass().getClassLoader(),
            new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                seen.add(a == null ? new Object[0] : a);
                return m.getReturnType() == void.class ? null : sample(m.getGenericReturnType(), 1);
            });
        Dispatcher agent = new Dispatcher(LumivaneMXBean.class, target, s -> { throw new AssertionError(s); });
        for (Method m : LumivaneMXBean.class.getMethods()) {
            for (int seed = 0; seed < 4; seed++) {
                Object[] args = new Object[m.getParameterCount()];
                for (int k = 0; k < args.length; k++) args[k] = sample(m.getGenericParameterTypes()[k], seed + k);
                seen.clear();
                String answer = agent.answer(new String(AgentChannel.request(m.getName(), args), StandardCharsets.UTF_8));
                assertEquals(1, seen.size(), m.getName() + " not called: " + answer);
                assertTrue(Objects.deepEquals(args, seen.get(0)), m.getName() + ": sent " + show(args) + ", got " + show(seen.get(0)));
                Object back = CLIENT.read(answer.getBytes(StandardCharsets.US_ASCII), m);
                if (m.getReturnType() != void.class) {
                    assertTrue(Objects.deepEquals(sample(m.getGenericReturnType(), 1), back), m.getName() + " answer " + show(back));
                }
            }
        }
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
            if (raw == Optional.class) return seed % 2 == 0 ? Optional.empty() : Optional.of(sample(a[0], seed));
            throw new AssertionError("no sample for " + t);
        }
        Class<?> c = (Class<?>) t;
        boolean boxed = !c.isPrimitive() && (Number.class.isAssignableFrom(c) || c == Boolean.class);
        if (nullable && (boxed || c == String.class) && seed % 4 == 3) return null;
        if (c == String.class) {
            String[] s = {"plain", "", "tab\t\"quote\" \\ \u001b[31m \u00e9 \u4e2d \ud83d\ude00", "lone \ud800 surrogate"};
            return s[seed % s.length];
        }
        if (c == long.class || c == Long.class) return new long[] {Long.MAX_VALUE, Long.MIN_VALUE, 0, 42}[seed % 4];
        if (c == int.class || c == Integer.class) return new int[] {Integer.MAX_VALUE, Integer.MIN_VALUE, -1, 7}[seed % 4];
        if (c == boolean.class || c == Boolean.class) return seed % 2 == 0;
        if (c == double.class || c == Double.class) return new double[] {0.125, Double.NaN, 1e300, -0.0}[seed % 4];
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
}
