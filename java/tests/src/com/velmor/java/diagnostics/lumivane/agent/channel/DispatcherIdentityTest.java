package com.velmor.java.diagnostics.lumivane.agent.channel;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.velmor.java.diagnostics.lumivane.agent.wire.VmIdentity;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;

/**
 * Requests that name the VM they are meant for: one for another VM (another
 * pid, a start time off by more than a tick) is refused and calls nothing;
 * one for this VM is carried out and every answer to it, error or value,
 * says which VM gives it; one that names none is answered as before.
 */
class DispatcherIdentityTest {
    public interface Ops {
        String name();

        void fail();
    }

    final List<String> called = new ArrayList<>();
    static final VmIdentity SELF = new VmIdentity(1, 9000);
    static final Consumer<String> QUIET = s -> { };

    Dispatcher dispatcher() {
        Ops ops = new Ops() {
            @Override public String name() {
                called.add("name");
                return "me";
            }

            @Override public void fail() {
                called.add("fail");
                throw new IllegalStateException("it failed");
            }
        };
        return new Dispatcher(Ops.class, ops, QUIET, SELF);
    }

    @Test
    void aRequestForAnotherVmCallsNothing() {
        Dispatcher d = dispatcher();
        String refused = "{\"error\":{\"kind\":\"wrongVm\",\"message\":\"this channel is not the one of the VM asked for (it is the VM"
                         + " with pid 1 in its namespace, started at tick 9000)\"}}";
        for (String vm : List.of("{\"pid\":2,\"start\":9000}", "{\"pid\":1,\"start\":9002}", "{\"pid\":1,\"start\":8998}")) {
            assertEquals(refused, d.answer("{\"op\":\"name\",\"vm\":" + vm + ",\"args\":[]}"), vm);
        }
        assertEquals("{\"error\":{\"kind\":\"badRequest\",\"message\":\"\\\"vm\\\" is an object with \\\"pid\\\" and \\\"start\\\"\"}}",
                     d.answer("{\"op\":\"name\",\"vm\":1,\"args\":[]}"));
        assertEquals(List.of(), called);
    }

    @Test
    void everyAnswerToThisVmSaysWhoGivesIt() {
        Dispatcher d = dispatcher();
        String vm = ",\"vm\":{\"pid\":1,\"start\":9000}";
        assertEquals("{\"value\":\"me\"" + vm + "}", d.answer("{\"op\":\"name\",\"vm\":{\"pid\":1,\"start\":9001},\"args\":[]}"));
        assertEquals("{\"error\":{\"kind\":\"failed\",\"message\":\"it failed\"}" + vm + "}",
                     d.answer("{\"op\":\"fail\",\"vm\":{\"pid\":1,\"start\":9000},\"args\":[]}"));
        assertEquals("{\"error\":{\"kind\":\"busy\",\"message\":\"busy: 4 calls running\"}" + vm + "}",
                     d.refuse("{\"op\":\"name\",\"vm\":{\"pid\":1,\"start\":9000},\"args\":[]}", Dispatcher.BUSY, "busy: 4 calls running"));
        // Without a VM named, answers are as they always were.
        assertEquals("{\"value\":\"me\"}", d.answer("{\"op\":\"name\",\"args\":[]}"));
        assertEquals("{\"error\":{\"kind\":\"busy\",\"message\":\"busy\"}}", d.refuse("{\"op\":\"name\",\"args\":[]}", Dispatcher.BUSY, "busy"));
        assertEquals(List.of("name", "fail", "name"), called);
    }
}
