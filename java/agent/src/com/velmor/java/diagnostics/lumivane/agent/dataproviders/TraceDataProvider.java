package com.velmor.java.diagnostics.lumivane.agent.dataproviders;

/** Capture of the VM's verbose GC output into a file. At most one capture is open. */
public class TraceDataProvider {
    public TraceDataProvider() {}

    /** Whether the VM offers verbose GC subscription. */
    public native boolean isVerboseGCSubscribtionAvailable();

    /** Opens (empties) the file and starts the capture; false when refused or failed. */
    public native boolean registerVerboseGCSubscriber(String fileName);

    /** Ends the capture and closes the file; false when the VM reported an error. */
    public native boolean deregisterVerboseGCSubscriber();
}
