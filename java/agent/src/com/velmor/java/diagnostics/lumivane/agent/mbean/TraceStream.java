package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceSubscriberDataProvider;
import java.util.function.BooleanSupplier;

/**
 * The VM's trace data stream. The byte arrays are the library's: the
 * metadata block as the VM gives it, and drained "LVTB"/"LVDB" records
 * ({@link com.velmor.java.diagnostics.lumivane.agent.wire.TraceStreamReader} reads them).
 */
public final class TraceStream {
    private final BooleanSupplier offered;
    private final TraceSubscriberDataProvider provider;
    private final long poolBytes;
    private final int bufferLength;

    public TraceStream(BooleanSupplier offered, TraceSubscriberDataProvider provider, long poolBytes, int bufferLength) {
        this.offered = offered;
        this.provider = provider;
        this.poolBytes = poolBytes;
        this.bufferLength = bufferLength;
    }

    public static TraceStream ofLibrary(long poolBytes, int bufferLength) {
        return new TraceStream(Lumivane::isTraceSubscriberAvailable, new TraceSubscriberDataProvider(), poolBytes, bufferLength);
    }

    public boolean offered() { return offered.getAsBoolean(); }

    /** Starts the subscription (the library makes one attempt per process). */
    public Outcome<Boolean> start() {
        if (!offered()) return Outcome.notOffered(Feature.TRACE);
        if (!provider.startTraceSubscriber(poolBytes, bufferLength)) {
            return Outcome.failed("the trace subscription could not start (see the VM's standard error)");
        }
        return Outcome.ok(Boolean.TRUE);
    }

    public Outcome<byte[]> metadata() {
        if (!offered()) return Outcome.notOffered(Feature.TRACE);
        byte[] b = provider.getTraceMetadata();
        return b == null ? Outcome.failed("the VM gave no trace metadata") : Outcome.ok(b);
    }

    /** Up to about maxBytes of queued records (an empty array when none). */
    public Outcome<byte[]> drain(int maxBytes) {
        if (!offered()) return Outcome.notOffered(Feature.TRACE);
        byte[] b = provider.getTraceBuffers(maxBytes);
        return b == null ? Outcome.failed("the trace records could not be handed over") : Outcome.ok(b);
    }

    public Outcome<Boolean> flush() {
        if (!offered()) return Outcome.notOffered(Feature.TRACE);
        provider.flushTraceBuffers();
        return Outcome.ok(Boolean.TRUE);
    }
}
