package com.velmor.java.diagnostics.lumivane.agent.mbean;

/** Natives of the agent library that describe the library itself. */
public final class Lumivane {
    private Lumivane() {}

    /** Build date and time of the native library, e.g. "Jul  1 2014 03:36:20". */
    public static native String getNativeLibraryVersion();

    /** Whether the VM offers trace subscription. */
    public static native boolean isTraceSubscriberAvailable();
}
