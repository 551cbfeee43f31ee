// startTraceSubscriber: creates the pool once and registers the subscriber
// with the VM. Only the first call acts; the subscription is never withdrawn.
#include "trace/trace.h"

#include "agent/globals.h"
#include "agent/log.h"
#include "agent/vm_extensions.h"

std::atomic<int> initialisedTraceBuffers{0};

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(
    JNIEnv *, jobject, jlong totalBytes, jint bufferLength) {
    if (jvmtiGetTraceMetadata == nullptr || jvmtiRegisterTraceSubscriber == nullptr) return JNI_FALSE;
    // Claiming the flag first keeps concurrent start calls from both making a pool.
    int expected = 0;
    if (initialisedTraceBuffers.load() != 0 || !initialisedTraceBuffers.compare_exchange_strong(expected, 1)) {
        return JNI_TRUE;
    }

    TraceBuffer *pool = allocateTraceBuffers(pti, totalBytes, bufferLength);
    if (pool == nullptr) {
        lv_log("startTraceSubscriber unable to allocate buffer memory.");
        return JNI_FALSE;
    }
    __atomic_store_n(&traceData.bufferSize, bufferLength, __ATOMIC_RELAXED);

    jrawMonitorID monitor = traceData.monitor;
    if (!lockTraceQueues(pti, monitor, "startTraceSubscriber", "")) return JNI_FALSE;
    queuePut(&traceData.freeQueue, pool);
    if (!unlockTraceQueues(pti, monitor, "startTraceSubscriber", "")) return JNI_FALSE;

    void *subscriptionId = nullptr;
    jvmtiError rc = jvmtiRegisterTraceSubscriber(pti, "Lumivane trace subscriber", traceSubscriber, nullptr, &traceData,
                                                 &subscriptionId);
    return rc == JVMTI_ERROR_NONE ? JNI_TRUE : JNI_FALSE;
}
