package com.velmor.java.diagnostics.lumivane.agent.api;

/**
 * Where a feature's answers come from in this VM: the vendor extension when
 * the VM offers it, otherwise the standard VM's own engine for that feature.
 * Each feature chooses once per VM and names its source in every answer.
 */
public enum Source {
    /** The VM's com.velmor vendor extension, through the agent library. */
    EXTENSION("the VM's vendor extension"),
    /** JDK Flight Recorder inside the VM (jdk.jfr). */
    JFR("JDK Flight Recorder"),
    /** The VM's Unified Logging, configured through the DiagnosticCommand MBean (VM.log). */
    UNIFIED_LOGGING("the VM's Unified Logging (VM.log)"),
    /** The VM's Native Memory Tracking summary (VM.native_memory). */
    NATIVE_MEMORY_TRACKING("the VM's Native Memory Tracking (VM.native_memory summary)"),
    /** The platform MXBeans of java.lang.management. */
    PLATFORM_MXBEANS("the platform MXBeans (memory pools, buffer pools, threads)"),
    /** HotSpot's manageable flags through com.sun.management.HotSpotDiagnosticMXBean. */
    HOTSPOT_DIAGNOSTIC_MXBEAN("HotSpot's manageable flags (HotSpotDiagnosticMXBean)"),
    /** Neither: the feature is not offered by this VM. */
    NONE("none");

    private final String text;

    Source(String text) { this.text = text; }

    /** E.g. "JDK Flight Recorder". */
    public String text() { return text; }
}
