package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.methoddictionary.JvmtiMethodDataProvider;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The method dictionary on a VM without the name-resolution extensions: the
 * method pointers are jmethodIDs, listed and resolved by the library with
 * standard JVMTI.
 *
 * The VM takes a jmethodID for the address of its method slot, so a value
 * that it never handed out could make it read anywhere. Only identifiers
 * from a listing of this VM are therefore passed on; any other answers
 * JVMTI_ERROR_INVALID_METHODID without a VM call. A jmethodID stays readable
 * after its class is unloaded (the VM then answers an error for it), so the
 * identifiers once listed stay safe to pass.
 */
public final class JvmtiMethods {
    /** What the library's natives do, as functions. */
    interface Natives {
        long[] ids();

        void names(long[] ids, int[] codes, int[] methodOffsets, int[] classOffsets, int count, byte[] buffer);
    }

    static final int INVALID_METHODID = 23;
    static final int OUT_OF_MEMORY = 110;
    private static final int NAME_BYTES_PER_METHOD = 512;
    /** Enough for any one method: a name and a class name are at most 65535 bytes each in a class file. */
    static final int ONE_METHOD_BYTES = 2 * 65536 + 16;
    /** Slices of this many identifiers keep the name buffer at 2 MiB, however many are asked for. */
    static final int IDS_PER_CALL = 4096;

    public static final JvmtiMethods LIBRARY = new JvmtiMethods(new Natives() {
        @Override public long[] ids() { return JvmtiMethodDataProvider.getLoadedMethodIds(); }

        @Override public void names(long[] ids, int[] codes, int[] methodOffsets, int[] classOffsets, int count,
                                    byte[] buffer) {
            JvmtiMethodDataProvider.getMethodNames(ids, codes, methodOffsets, classOffsets, count, buffer);
        }
    });

    private final Natives natives;
    private final int idsPerCall;
    /** Sorted: every identifier a listing of this VM gave. */
    private long[] known = new long[0];

    JvmtiMethods(Natives natives) { this(natives, IDS_PER_CALL); }

    JvmtiMethods(Natives natives, int idsPerCall) {
        this.natives = natives;
        this.idsPerCall = idsPerCall;
    }

    /** The jmethodIDs of every method of every loaded class. */
    public Outcome<long[]> ids() {
        long[] ids = natives.ids();
        if (ids == null) return Outcome.failed("the library could not list the VM's methods");
        remember(ids);
        return Outcome.ok(ids);
    }

    private synchronized void remember(long[] ids) {
        long[] all = Arrays.copyOf(known, known.length + ids.length);
        System.arraycopy(ids, 0, all, known.length, ids.length);
        Arrays.sort(all);
        int n = 0;
        for (int i = 0; i < all.length; i++) if (n == 0 || all[i] != all[n - 1]) all[n++] = all[i];
        known = Arrays.copyOf(all, n);
    }

    private synchronized boolean isKnown(long id) { return Arrays.binarySearch(known, id) >= 0; }

    /** Names for the identifiers, one answer per identifier in order. */
    public Outcome<List<MethodName>> resolve(long[] ids) {
        boolean listed = false;
        for (long id : ids) {
            if (!isKnown(id) && !listed) {
                // Listed by an earlier agent, or the caller guessed: list once more.
                long[] now = natives.ids();
                if (now == null) return Outcome.failed("the library could not list the VM's methods");
                remember(now);
                listed = true;
            }
        }
        MethodName[] out = new MethodName[ids.length];
        long[] accepted = new long[ids.length];
        int[] at = new int[ids.length];
        int n = 0;
        for (int i = 0; i < ids.length; i++) {
            if (isKnown(ids[i])) {
                accepted[n] = ids[i];
                at[n++] = i;
            } else {
                out[i] = new MethodName(ids[i], INVALID_METHODID, null, null);
            }
        }
        for (int from = 0; from < n; from += idsPerCall) {
            int to = Math.min(n, from + idsPerCall);
            List<MethodName> names = names(Arrays.copyOfRange(accepted, from, to),
                                           Math.max(4096, (to - from) * NAME_BYTES_PER_METHOD));
            for (int k = from; k < to; k++) {
                MethodName m = names.get(k - from);
                // What did not fit beside the others fits alone.
                if (m.resultCode() == OUT_OF_MEMORY) m = names(new long[] {m.pointer()}, ONE_METHOD_BYTES).get(0);
                out[at[k]] = m;
            }
        }
        return Outcome.ok(List.of(out));
    }

    private List<MethodName> names(long[] ids, int bufferBytes) {
        int n = ids.length;
        int[] codes = new int[n];
        int[] methodOffsets = new int[n];
        int[] classOffsets = new int[n];
        Arrays.fill(codes, -1);
        byte[] buffer = new byte[bufferBytes];
        natives.names(ids, codes, methodOffsets, classOffsets, n, buffer);
        List<MethodName> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            String method = codes[i] == 0 ? text(buffer, methodOffsets[i]) : null;
            String signature = codes[i] == 0 ? text(buffer, classOffsets[i]) : null;
            if (codes[i] == 0 && (method == null || signature == null)) {
                out.add(new MethodName(ids[i], OUT_OF_MEMORY, null, null));
            } else if (codes[i] == 0) {
                out.add(new MethodName(ids[i], 0, Signatures.toClassName(signature), method));
            } else {
                out.add(new MethodName(ids[i], codes[i], null, null));
            }
        }
        return out;
    }

    /** The NUL-terminated text at offset; null when it is not inside the buffer whole. */
    static String text(byte[] buffer, int offset) {
        if (offset < 0 || offset >= buffer.length) return null;
        int end = offset;
        while (end < buffer.length && buffer[end] != 0) end++;
        if (end == buffer.length) return null;
        return new String(buffer, offset, end - offset, StandardCharsets.UTF_8);
    }
}
