package com.velmor.java.diagnostics.lumivane.agent.dataproviders.methoddictionary;

/** Names of the VM's internal method pointers, resolved by the native library. */
public final class MethodDictionaryDataProvider {
    private MethodDictionaryDataProvider() {}

    /** Whether the VM can resolve method pointers into names. */
    public static native boolean isSupported();

    /**
     * Resolves methodPointers[0..count-1]. For each i, resultCodes[i] gets the
     * VM's code (0: resolved); where it is 0, firstOffsets[i] and
     * secondOffsets[i] get the indexes in nameBuffer of the method's two
     * names. Every int array must hold at least count elements; otherwise
     * nothing is written.
     */
    public static native void getMethodAndClassNames(long[] methodPointers, int[] resultCodes, int[] firstOffsets,
                                                     int[] secondOffsets, int count, byte[] nameBuffer);

    /** The VM method pointers of every method of every loaded class, each followed by a comma; null when none. */
    public static native String getAllRunningClassPointers();
}
