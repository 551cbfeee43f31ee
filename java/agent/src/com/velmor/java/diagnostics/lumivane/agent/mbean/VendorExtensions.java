package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.methoddictionary.MethodDictionaryDataProvider;

/**
 * Whether the VM offers any of the vendor extensions that the library can
 * probe for. Some calls (the dump options query) answer null both when their
 * extension is missing and when it fails; on a VM with none of the probed
 * extensions the missing extension is by far the likelier.
 */
public final class VendorExtensions {
    private VendorExtensions() {}

    public static boolean anyOffered() {
        return Lumivane.isTraceSubscriberAvailable() || new TraceDataProvider().isVerboseGCSubscribtionAvailable()
               || MemoryCounterDataProvider.isSupported() || MethodDictionaryDataProvider.isSupported();
    }
}
