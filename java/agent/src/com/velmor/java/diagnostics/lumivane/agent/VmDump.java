package com.velmor.java.diagnostics.lumivane.agent;

/**
 * The VM's dump settings, passed through to the VM unparsed. The setters
 * answer the VM's JVMTI error code (0 on success) or -1 when the agent
 * declined (VM dying, function not offered, no option text).
 */
public final class VmDump {
    private VmDump() {}

    /** Applies a dump option text. */
    public static native int setVmDump(String options);

    /** The VM's current dump options, or null when they cannot be had. */
    public static native String queryVmDump();

    /** Returns the dump settings to the VM's defaults. */
    public static native int resetVmDump();
}
