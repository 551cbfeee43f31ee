package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.methoddictionary.MethodDictionaryDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.engines.JvmtiMethods;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Names for the VM's method pointers. Where the VM offers its name-resolution
 * extension, the pointers are the VM's internal ones and the extension names
 * them: it writes each pair of names NUL-terminated into the name buffer, the
 * method name first and the class name second. Elsewhere the pointers are
 * jmethodIDs, listed and named with standard JVMTI ({@link JvmtiMethods});
 * the names are then those Java reflection gives (Class.getName,
 * Method.getName, "&lt;init&gt;" for a constructor).
 */
public final class MethodDictionary {
    /** Where the names come from. */
    public enum Source {
        /** The VM's name-resolution extension and its internal method pointers. */
        VM_EXTENSION,
        /** Standard JVMTI, jmethodIDs as pointers. */
        JVMTI
    }

    private static final int NAME_BYTES_PER_METHOD = 512;
    static final int POINTERS_PER_CALL = (Integer.MAX_VALUE - 8) / NAME_BYTES_PER_METHOD;

    private MethodDictionary() {}

    /** Every VM the library runs in names its methods: through the extension or through JVMTI. */
    public static boolean offered() { return true; }

    /** The source this VM's names come from: the extension keeps priority. */
    public static Source source() {
        return MethodDictionaryDataProvider.isSupported() ? Source.VM_EXTENSION : Source.JVMTI;
    }

    /** The method pointers of every method of every loaded class. */
    public static Outcome<long[]> runningMethodPointers() {
        if (source() == Source.JVMTI) return JvmtiMethods.LIBRARY.ids();
        String text = MethodDictionaryDataProvider.getAllRunningClassPointers();
        if (text == null) return Outcome.failed("the VM gave no method pointers");
        long[] pointers = parsePointers(text);
        if (pointers == null) return Outcome.failed("the VM's method pointers came in a form the agent cannot read");
        return Outcome.ok(pointers);
    }

    /** Resolves the given pointers, one answer per pointer in order. */
    public static Outcome<List<MethodName>> resolve(long[] pointers) {
        if (source() == Source.JVMTI) return JvmtiMethods.LIBRARY.resolve(pointers);
        List<MethodName> out = new ArrayList<>(pointers.length);
        // In slices, so that the name buffer of one call stays within what a
        // Java array can hold.
        for (int from = 0; from < pointers.length; from += POINTERS_PER_CALL) {
            long[] slice = java.util.Arrays.copyOfRange(pointers, from, Math.min(pointers.length, from + POINTERS_PER_CALL));
            out.addAll(resolveSlice(slice));
        }
        return Outcome.ok(out);
    }

    private static List<MethodName> resolveSlice(long[] pointers) {
        int n = pointers.length;
        int[] codes = new int[n];
        int[] first = new int[n];
        int[] second = new int[n];
        java.util.Arrays.fill(codes, -1);
        byte[] names = new byte[Math.max(4096, n * NAME_BYTES_PER_METHOD)];
        MethodDictionaryDataProvider.getMethodAndClassNames(pointers, codes, first, second, n, names);
        return answers(pointers, codes, first, second, names);
    }

    static List<MethodName> answers(long[] pointers, int[] codes, int[] first, int[] second, byte[] names) {
        List<MethodName> out = new ArrayList<>(pointers.length);
        for (int i = 0; i < pointers.length; i++) {
            if (codes[i] == 0) {
                out.add(new MethodName(pointers[i], 0, name(names, second[i]), name(names, first[i])));
            } else {
                out.add(new MethodName(pointers[i], codes[i], null, null));
            }
        }
        return out;
    }

    /**
     * The pointer text: entries written by "%p" ("0x7f..." or "(nil)"), each
     * followed by a comma; null when an entry is no pointer.
     */
    public static long[] parsePointers(String text) {
        List<Long> list = new ArrayList<>();
        for (String item : text.split(",")) {
            String p = item.trim();
            if (p.isEmpty()) continue;
            if (p.equals("(nil)")) {
                list.add(0L);
            } else {
                String hex = p.startsWith("0x") || p.startsWith("0X") ? p.substring(2) : p;
                try {
                    list.add(Long.parseUnsignedLong(hex, 16));
                } catch (NumberFormatException e) {
                    return null;
                }
            }
        }
        long[] r = new long[list.size()];
        for (int i = 0; i < r.length; i++) r[i] = list.get(i);
        return r;
    }

    private static String name(byte[] buffer, int offset) {
        if (offset < 0 || offset >= buffer.length) return null;
        int end = offset;
        while (end < buffer.length && buffer[end] != 0) end++;
        return new String(buffer, offset, end - offset, StandardCharsets.UTF_8);
    }
}
