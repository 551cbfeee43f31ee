package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;

/**
 * Trace recordings of the standard VM's own engine: a recording that lives in
 * the VM with its duration and destination, so that it completes and writes
 * its file on its own, whoever started it and whatever becomes of them.
 */
public interface TraceRecorder {
    /** Starts recording into the file (an absolute path in this VM's file system); answers the recording's id. */
    Outcome<Long> start(String file, long seconds, String settings);

    /** "RUNNING" until the file is in place, "DONE BYTES" after, "FAILED REASON" when none was written, "DONE" when unknown. */
    String state(long id);
}
