package com.velmor.java.diagnostics.lumivane.client.attach;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.channel.ChannelServer;
import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Every method of the client's stub, through a real channel to the agent's
 * dispatcher: the agent's MXBean sees the same method with the same
 * arguments, and the stub answers what the agent's MXBean answered; a
 * failure in the agent comes back as the exception a JMX client would see.
 */
class AgentStubTest {
    /** What the agent's side was called with. */
    record Call(Method method, Object[] args) {}

    @Test
    void everyMethodReachesTheSameMethodAndAnswersItsValue() throws Exception {
        List<Call> calls = new ArrayList<>();
        LumivaneMXBean agentSide = (LumivaneMXBean) Proxy.newProxyInstance(
            getClass().getClassLoader(), new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                calls.add(new Call(m, a == null ? new Object[0] : a));
                return m.getReturnType() == void.class ? null : AgentChannelTest.sample(m.getGenericReturnType(), 2);
            });
        Path dir = Files.createTempDirectory("lv-stub").resolve("channel-dir");
        Dispatcher dispatcher = new Dispatcher(LumivaneMXBean.class, agentSide, s -> { throw new AssertionError(s); });
        ChannelServer server = ChannelServer.openIn(dir, dispatcher::answer, s -> {});
        try {
            LumivaneMXBean stub = AgentChannel.agent(7, server.socket());
            int methods = 0;
            for (Method m : LumivaneMXBean.class.getMethods()) {
                Object[] args = new Object[m.getParameterCount()];
                for (int i = 0; i < args.length; i++) args[i] = AgentChannelTest.sample(m.getGenericParameterTypes()[i], 3, false);
                calls.clear();
                Object back = m.invoke(stub, args);
                assertEquals(1, calls.size(), m.getName() + ": calls on the agent's side");
                assertEquals(m, calls.get(0).method(), "the stub's " + m.getName() + " reached another method");
                assertTrue(AgentChannelTest.same(List.of(args), List.of(calls.get(0).args())),
                           m.getName() + ": sent " + AgentChannelTest.show(args) + ", arrived " + AgentChannelTest.show(calls.get(0).args()));
                if (m.getReturnType() != void.class) {
                    Object expected = AgentChannelTest.sample(m.getGenericReturnType(), 2);
                    assertTrue(AgentChannelTest.same(expected, back), m.getName() + ": answered " + AgentChannelTest.show(back));
                }
                methods++;
            }
            assertTrue(methods > 40, "too few methods: " + methods);
        } finally {
            server.close();
        }
    }

    @Test
    void failuresInTheAgentComeBackAsTheirKinds() throws Exception {
        LumivaneMXBean agentSide = (LumivaneMXBean) Proxy.newProxyInstance(
            getClass().getClassLoader(), new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                switch (m.getName()) {
                    case "getThreads": throw new UnsupportedOperationException("no threads here");
                    case "classHistogram": throw new IllegalArgumentException("bad top");
                    default: throw new IllegalStateException("it broke");
                }
            });
        Path dir = Files.createTempDirectory("lv-stub").resolve("channel-dir");
        ChannelServer server = ChannelServer.openIn(
            dir, new Dispatcher(LumivaneMXBean.class, agentSide, s -> {})::answer, s -> {});
        try {
            LumivaneMXBean stub = AgentChannel.agent(7, server.socket());
            assertEquals("no threads here", assertThrows(UnsupportedOperationException.class, stub::getThreads).getMessage());
            assertEquals("bad top", assertThrows(IllegalArgumentException.class, () -> stub.classHistogram(-1)).getMessage());
            assertEquals("it broke", assertThrows(IllegalStateException.class, stub::getOptions).getMessage());
        } finally {
            server.close();
        }
    }
}
