package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

/** The JVMTI method dictionary of the Java half: only listed identifiers reach the VM, names as reflection gives them. */
class JvmtiMethodsTest {
    /** A VM of a few methods: identifier to {method name, class signature}. */
    static final Map<Long, String[]> METHODS = Map.of(
        0x1000L, new String[] {"run", "Lapp/Worker;"},
        0x1008L, new String[] {"<init>", "Lapp/Worker;"},
        0x2000L, new String[] {"main", "Lapp/Main$Inner;"});

    /** Natives like the library's, recording the identifiers they were given. */
    static final class FakeVm implements JvmtiMethods.Natives {
        final List<Long> resolved = new ArrayList<>();
        final List<Integer> buffers = new ArrayList<>();
        int listings;
        long[] listing = {0x1000L, 0x1008L, 0x2000L};
        /** Bytes of the buffer this VM writes into when asked for more than one method. */
        int roomForMany = Integer.MAX_VALUE;

        @Override public long[] ids() {
            listings++;
            return listing;
        }

        @Override public void names(long[] ids, int[] codes, int[] methodOffsets, int[] classOffsets, int count,
                                    byte[] buffer) {
            buffers.add(buffer.length);
            int used = 0;
            for (int i = 0; i < count; i++) {
                resolved.add(ids[i]);
                String[] m = METHODS.get(ids[i]);
                if (m == null) {
                    codes[i] = JvmtiMethods.INVALID_METHODID;
                    continue;
                }
                byte[] name = m[0].getBytes(StandardCharsets.UTF_8);
                byte[] sig = m[1].getBytes(StandardCharsets.UTF_8);
                int room = count > 1 ? Math.min(buffer.length, roomForMany) : buffer.length;
                if (used + name.length + sig.length + 2 > room) {
                    codes[i] = JvmtiMethods.OUT_OF_MEMORY;
                    continue;
                }
                methodOffsets[i] = used;
                System.arraycopy(name, 0, buffer, used, name.length);
                used += name.length + 1;
                classOffsets[i] = used;
                System.arraycopy(sig, 0, buffer, used, sig.length);
                used += sig.length + 1;
                codes[i] = 0;
            }
        }
    }

    @Test
    void listedIdentifiersResolveToReflectionsNames() {
        FakeVm vm = new FakeVm();
        JvmtiMethods d = new JvmtiMethods(vm);
        long[] ids = d.ids().orThrow();
        List<MethodName> names = d.resolve(new long[] {ids[2], ids[0], ids[1]}).orThrow();
        assertEquals(List.of(new MethodName(0x2000L, 0, "app.Main$Inner", "main"),
                             new MethodName(0x1000L, 0, "app.Worker", "run"),
                             new MethodName(0x1008L, 0, "app.Worker", "<init>")), names);
        assertEquals(1, vm.listings);
    }

    @Test
    void anIdentifierNoListingGaveNeverReachesTheVm() {
        FakeVm vm = new FakeVm();
        JvmtiMethods d = new JvmtiMethods(vm);
        List<MethodName> names = d.resolve(new long[] {0x1000L, 0xdeadbeefL, 0L}).orThrow();
        assertEquals(List.of(new MethodName(0x1000L, 0, "app.Worker", "run"),
                             new MethodName(0xdeadbeefL, JvmtiMethods.INVALID_METHODID, null, null),
                             new MethodName(0L, JvmtiMethods.INVALID_METHODID, null, null)), names);
        assertEquals(List.of(0x1000L), vm.resolved);
        // Not listed before the call: one listing, made by the call itself.
        assertEquals(1, vm.listings);
        assertEquals(List.of(), d.resolve(new long[0]).orThrow());
    }

    @Test
    void aVmCallThatFailsIsTheVmsCodeAndAListingThatFailsIsAFailure() {
        FakeVm vm = new FakeVm();
        vm.listing = new long[] {0x1000L, 0x3000L};
        JvmtiMethods d = new JvmtiMethods(vm);
        d.ids().orThrow();
        // 0x3000 was listed, but its class is gone: the VM answers an error.
        assertEquals(List.of(new MethodName(0x3000L, JvmtiMethods.INVALID_METHODID, null, null)),
                     d.resolve(new long[] {0x3000L}).orThrow());
        vm.listing = null;
        assertEquals(Outcome.Status.FAILED, d.ids().status());
        assertEquals(Outcome.Status.FAILED, d.resolve(new long[] {0x2000L}).status());
    }

    @Test
    void slicesKeepTheOrderAndWhatDidNotFitIsAskedAlone() {
        FakeVm vm = new FakeVm();
        JvmtiMethods d = new JvmtiMethods(vm, 2);
        d.ids().orThrow();
        long[] ask = {0x1000L, 0x1008L, 0x2000L, 0x1000L, 0x2000L};
        List<MethodName> names = d.resolve(ask).orThrow();
        List<Long> pointers = new ArrayList<>();
        for (MethodName m : names) {
            assertEquals(0, m.resultCode());
            pointers.add(m.pointer());
        }
        assertEquals(List.of(0x1000L, 0x1008L, 0x2000L, 0x1000L, 0x2000L), pointers);
        assertEquals(3, vm.buffers.size());

        // A buffer too small for the slice: the method that did not fit is asked again alone, with room.
        FakeVm tight = new FakeVm();
        tight.roomForMany = 20;
        JvmtiMethods t = new JvmtiMethods(tight);
        t.ids().orThrow();
        assertEquals(List.of(new MethodName(0x1000L, 0, "app.Worker", "run"),
                             new MethodName(0x2000L, 0, "app.Main$Inner", "main")),
                     t.resolve(new long[] {0x1000L, 0x2000L}).orThrow());
        assertEquals(List.of(4096, JvmtiMethods.ONE_METHOD_BYTES), tight.buffers);
    }

    @Test
    void aNameThatRunsOffTheBufferIsNoName() {
        assertEquals("ab", JvmtiMethods.text(new byte[] {'a', 'b', 0}, 0));
        assertEquals(null, JvmtiMethods.text(new byte[] {'a', 'b'}, 0));
        assertEquals(null, JvmtiMethods.text(new byte[] {'a', 0}, 2));
        assertEquals(null, JvmtiMethods.text(new byte[] {'a', 0}, -1));
    }
}
