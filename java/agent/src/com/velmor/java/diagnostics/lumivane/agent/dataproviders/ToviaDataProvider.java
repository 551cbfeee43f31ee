package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

/**
 * Lock analysis: switches the VM's lock monitor on and off and reports the
 * lock statistics gathered since the last start (read the report with
 * {@link LockReportParser}).
 */
public class ToviaDataProvider {
    public ToviaDataProvider() {}

    /**
     * Records the start time and switches the VM's lock monitor on.
     * Returns the VM's JVMTI error code (0 on success, 98 when the VM has no lock monitor).
     */
    public native int startTovia();

    /** Switches the VM's lock monitor off; the JVMTI error code as for {@link #startTovia()}. */
    public native int stopTovia();

    /**
     * The lock report text, a "Stopping RASK, ..." message when the dump could
     * not be decoded whole, an empty text when a monitor name could not be
     * copied, or null when there is no report (no lock monitor, no dump, no memory).
     */
    public native String reportTovia();
}
