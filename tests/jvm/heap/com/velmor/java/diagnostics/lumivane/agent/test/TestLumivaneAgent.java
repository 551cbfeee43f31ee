package com.velmor.java.diagnostics.lumivane.agent.test;

/**
 * Natives that only the tests use: kept with the heap tests, out of the
 * agent jar that ships, and bound to the library by their JNI names.
 */
public final class TestLumivaneAgent {
    public TestLumivaneAgent() {}

    /**
     * The word that the jmethodID of this class's method (name, JNI
     * signature) designates; 0 with NoSuchMethodError thrown when there is
     * no such method.
     */
    public static native long getMethodID(String name, String signature);
}
