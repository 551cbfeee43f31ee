// Native methods of MemoryDataProvider: figures about the VM's own process.
// They keep no state, take no lock and write nothing to standard error.
#include "process/process.h"

extern "C" {

// Answers Java's questions about processor time and memory by passing on, unchanged, what a helper
// function returns. Processor time and free physical memory come from a direct call, while the
// three process sizes first build a ProcSource with a local buffer and hand its address to the
// helper. The methods do not depend on one another and can be called in any order.
JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessCpuTimeImpl(JNIEnv *,
                                                                                                              jobject) {
    return processCpuTime();
}

JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getFreePhysicalMemorySizeImpl(
    JNIEnv *, jobject) {
    return freePhysicalMemorySize();
}

JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessVirtualMemorySizeImpl(
    JNIEnv *, jobject) {
    // The buffer shares the scope of self, so it still exists while the helper runs.
    char dir[32];
    ProcSource self = procSelfSource(dir, sizeof dir);
    return processVirtualMemorySize(&self);
}

JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessPrivateMemorySizeImpl(
    JNIEnv *, jobject) {
    char dir[32];
    ProcSource self = procSelfSource(dir, sizeof dir);
    return processPrivateMemorySize(&self);
}

JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessPhysicalMemorySizeImpl(
    JNIEnv *, jobject) {
    char dir[32];
    ProcSource self = procSelfSource(dir, sizeof dir);
    return processPhysicalMemorySize(&self);
}

}  // extern "C"
