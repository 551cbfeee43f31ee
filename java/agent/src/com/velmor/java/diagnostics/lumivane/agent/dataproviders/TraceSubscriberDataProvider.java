package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

/**
 * The VM's trace data stream, collected by the agent library into a fixed
 * pool of buffers. {@link #getTraceBuffers(int)} returns records that
 * {@link TraceStreamReader#parse(byte[])} splits up.
 */
public class TraceSubscriberDataProvider {
    public TraceSubscriberDataProvider() {}

    /**
     * Creates the pool (once per process) and subscribes to the VM's trace
     * buffers. True when the subscription started now or an earlier call
     * already made the one attempt.
     *
     * @param totalBytes byte budget of the pool (at least one buffer is made)
     * @param bufferLength length of one VM trace buffer
     */
    public native boolean startTraceSubscriber(long totalBytes, int bufferLength);

    /** Asks the VM to hand over the trace data it holds; does nothing without the extension. */
    public native void flushTraceBuffers();

    /** The VM's trace metadata block, byte for byte, or null. */
    public native byte[] getTraceMetadata();

    /**
     * Takes up to {@code maxBytes / bufferLength + 1} queued records, oldest
     * first, preceded by a dropped-buffers record when data was lost since the
     * previous call. Empty when nothing is queued; null when no array could be made.
     */
    public native byte[] getTraceBuffers(int maxBytes);
}
