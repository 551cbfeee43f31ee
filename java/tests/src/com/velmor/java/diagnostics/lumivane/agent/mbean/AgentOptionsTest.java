package com.velmor.java.diagnostics.lumivane.agent.mbean;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The agent options text. */
class AgentOptionsTest {
    @Test
    void defaultsForAnEmptyOrMissingText() {
        for (String t : new String[] {"", null, " , ,"}) {
            AgentOptions o = AgentOptions.parse(t);
            assertFalse(o.countDroppedBuffers());
            assertEquals(Threads.Mode.AUTO, o.threadSource());
            assertTrue(o.contendedMonitors());
            assertEquals(4L << 20, o.traceBufferBytes());
            assertEquals(64 << 10, o.traceBufferLength());
            assertEquals(List.of(), o.warnings());
        }
    }

    @Test
    void everyKey() {
        AgentOptions o = AgentOptions.parse("countDroppedBuffers,threads=jmx,contended=off,traceBufferBytes=1048576,traceBufferLength=4096");
        assertTrue(o.countDroppedBuffers());
        assertEquals(Threads.Mode.JMX, o.threadSource());
        assertFalse(o.contendedMonitors());
        assertEquals(1 << 20, o.traceBufferBytes());
        assertEquals(4096, o.traceBufferLength());
        assertEquals(List.of(), o.warnings());
        assertEquals(Threads.Mode.NATIVE, AgentOptions.parse(" threads = native ").threadSource());
    }

    @Test
    void unsafeOnThisVmIsAFlagOffByDefault() {
        Object[][] cases = {
            {"", false, List.of()},
            {"unsafeOnThisVm", true, List.of()},
            {"threads=native,unsafeOnThisVm=on", true, List.of()},
            {"unsafeOnThisVm=off", false, List.of()},
            {"unsafeOnThisVm=maybe", false, List.of("ignoring bad option value unsafeOnThisVm=maybe")}};
        for (Object[] c : cases) {
            AgentOptions o = AgentOptions.parse((String) c[0]);
            assertEquals(c[1], o.unsafeOnThisVm(), (String) c[0]);
            assertEquals(c[2], o.warnings(), (String) c[0]);
        }
    }

    @Test
    void unknownKeysGiveOneLineAndBadValuesKeepTheDefault() {
        AgentOptions o = AgentOptions.parse("foo,threads=fast,bar=1,traceBufferBytes=-5,contended=maybe");
        assertEquals(List.of("ignoring unknown options foo, bar", "ignoring bad option value threads=fast",
                             "ignoring bad option value traceBufferBytes=-5", "ignoring bad option value contended=maybe"),
                     o.warnings());
        assertEquals(Threads.Mode.AUTO, o.threadSource());
        assertEquals(4L << 20, o.traceBufferBytes());
        assertTrue(o.contendedMonitors());
        assertEquals(List.of("ignoring unknown option foo"), AgentOptions.parse("foo").warnings());
    }

    // The library counts dropped buffers whenever the word is in the text; the
    // Java side says the same, and refuses a value with a warning.
    @Test
    void countDroppedBuffersIsTheWordAloneAsInTheLibrary() {
        Object[][] cases = {
            {"countDroppedBuffers", true, List.of()},
            {" countDroppedBuffers ,threads=jmx", true, List.of()},
            {"countDroppedBuffers=off", true, List.of("ignoring bad option value countDroppedBuffers=off")},
            {"countDroppedBuffers=on", true, List.of("ignoring bad option value countDroppedBuffers=on")},
            {"countDroppedBuffers=", true, List.of("ignoring bad option value countDroppedBuffers=")},
            {"xcountDroppedBuffers", true, List.of("ignoring unknown option xcountDroppedBuffers")},
            {"threads=jmx,contended=off", false, List.of()},
            {"countdroppedbuffers", false, List.of("ignoring unknown option countdroppedbuffers")},
        };
        for (Object[] c : cases) {
            AgentOptions o = AgentOptions.parse((String) c[0]);
            assertEquals(c[1], o.countDroppedBuffers(), (String) c[0]);
            assertEquals(c[2], o.warnings(), (String) c[0]);
        }
    }

    @Test
    void anItemWithoutAKeyIsNamedInItsWarning() {
        String[][] cases = {
            {"=5", "ignoring unknown option =5 (no name before '=')"},
            {" = on ", "ignoring unknown option = on (no name before '=')"},
            {"=", "ignoring unknown option = (no name before '=')"},
            {"foo,=x,threads=jmx", "ignoring unknown options foo, =x (no name before '=')"}};
        for (String[] c : cases) assertEquals(List.of(c[1]), AgentOptions.parse(c[0]).warnings(), c[0]);
        assertEquals(Threads.Mode.JMX, AgentOptions.parse("=x,threads=jmx").threadSource());
    }

    @Test
    void metricsEndpointAddress() {
        assertEquals(null, AgentOptions.parse("").metrics());
        assertEquals(new MetricsAddress("127.0.0.1", 9404), AgentOptions.parse("metrics=9404").metrics());
        assertEquals(new MetricsAddress("0.0.0.0", 9100), AgentOptions.parse("threads=jmx, metrics=0.0.0.0:9100").metrics());
        AgentOptions bad = AgentOptions.parse("metrics=70000,metrics");
        assertEquals(null, bad.metrics());
        assertEquals(List.of("ignoring bad option value metrics=70000", "ignoring bad option value metrics"), bad.warnings());
    }
}
