// Which monitor capabilities the agent's JVMTI environment holds. An agent
// attached to a running HotSpot VM is refused them, and a thread report
// asked for there fails on every thread; the Java half asks first.
#include "threads/threads.h"

#include "agent/globals.h"

#include <cstring>

// Contract: the LV_CAN_GET_* bits of the capabilities `pti` holds now; 0
// when the VM is dying, there is no environment, or GetCapabilities fails.
// Nothing to free; writes nothing.
extern "C" JNIEXPORT jint JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getMonitorCapabilities(
    JNIEnv *, jclass) {
    jvmtiCapabilities held;
    jint bits = 0;
    if (deadPhase.load() || pti == nullptr) return 0;
    memset(&held, 0, sizeof(held));
    if (pti->GetCapabilities(&held) != JVMTI_ERROR_NONE) return 0;
    if (held.can_get_owned_monitor_info) bits |= LV_CAN_GET_OWNED_MONITOR_INFO;
    if (held.can_get_current_contended_monitor) bits |= LV_CAN_GET_CURRENT_CONTENDED_MONITOR;
    return bits;
}
