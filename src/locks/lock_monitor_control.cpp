// Switches the VM's lock monitor on and off. The start time is taken before
// the VM is asked to start, so the report's interval covers all it gathers.
#include "agent/globals.h"
#include "agent/vm_extensions.h"
#include "locks/locks.h"

extern "C" JNIEXPORT jint JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_startTovia(JNIEnv *jni,
                                                                                           jobject receiver) {
    (void)jni;
    (void)receiver;
    tm_stt.store(read_cycles_on_processor(0), std::memory_order_relaxed);
    lvSetVmRaskFn setRask = setVMLockMonitor;
    if (setRask == nullptr) {
        return JVMTI_ERROR_NOT_AVAILABLE;
    }
    return setRask(pti, 1);
}

extern "C" JNIEXPORT jint JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_stopTovia(JNIEnv *jni,
                                                                                          jobject receiver) {
    (void)jni;
    (void)receiver;
    lvSetVmRaskFn setRask = setVMLockMonitor;
    if (setRask == nullptr) {
        return JVMTI_ERROR_NOT_AVAILABLE;
    }
    return setRask(pti, 0);
}
