package com.velmor.java.diagnostics.lumivane.agent.dataproviders.methoddictionary;

/**
 * The method dictionary of a VM without the name-resolution extensions, made
 * by the native library with standard JVMTI: a method is named by its
 * jmethodID.
 */
public final class JvmtiMethodDataProvider {
    private JvmtiMethodDataProvider() {}

    /**
     * The jmethodID of every method of every loaded class (GetLoadedClasses,
     * GetClassMethods), in class order and within a class in method order;
     * null when the list could not be made.
     */
    public static native long[] getLoadedMethodIds();

    /**
     * Resolves methodIds[0..count-1] with GetMethodName,
     * GetMethodDeclaringClass and GetClassSignature. For each i, resultCodes[i]
     * gets 0 when both names were written into nameBuffer, NUL-terminated, the
     * method name at methodOffsets[i] and the declaring class's JVMTI
     * signature at classOffsets[i]; JVMTI_ERROR_OUT_OF_MEMORY (110) when they
     * did not fit in what was left of the buffer; otherwise the JVMTI error of
     * the call that failed. Every int array must hold at least count elements
     * and the long array too; otherwise nothing is written.
     *
     * Every identifier must be one that {@link #getLoadedMethodIds} gave in
     * this VM: the VM takes any other value for the address of a method.
     */
    public static native void getMethodNames(long[] methodIds, int[] resultCodes, int[] methodOffsets, int[] classOffsets,
                                             int count, byte[] nameBuffer);
}
