package com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads;

import java.util.List;

/**
 * Listing of every live thread of the VM with its state and monitors, made by
 * the native library in one call.
 */
public class ThreadDataProvider {
    public ThreadDataProvider() {}

    /**
     * The thread report: one "@#"-separated record per live thread (see
     * {@link ThreadReportParser}), or null when the report could not be made
     * (no threads, the VM is dying, or a VM call failed).
     *
     * @param withContendedMonitor also name the class of the monitor each
     *        thread is waiting to enter
     */
    public native String getThreads(boolean withContendedMonitor);

    /** Bit of {@link #getMonitorCapabilities}: the library may list the monitors a thread owns. */
    public static final int OWNED_MONITOR_INFO = 1;
    /** Bit of {@link #getMonitorCapabilities}: the library may name the monitor a thread contends for. */
    public static final int CURRENT_CONTENDED_MONITOR = 2;

    /**
     * The monitor capabilities the library's JVMTI environment holds, as
     * {@link #OWNED_MONITOR_INFO} and {@link #CURRENT_CONTENDED_MONITOR} bits;
     * 0 when it cannot tell. An agent attached to a running HotSpot VM holds
     * neither, and {@link #getThreads} then cannot answer.
     */
    public static native int getMonitorCapabilities();

    /** The report parsed into records; null when {@link #getThreads} gave none. */
    public List<ThreadRecord> threads(boolean withContendedMonitor) {
        String report = getThreads(withContendedMonitor);
        return report == null ? null : ThreadReportParser.parse(report);
    }
}
