// reportTovia: fetches the VM's lock monitor dump, which the report then
// owns, and hands the report text to Java.
#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"
#include "locks/locks.h"

#include <cstring>

char *monitor_dump_event(JNIEnv *jni, jobject receiver) {
    (void)jni;
    (void)receiver;
    char *result = nullptr;
    void *descriptor = nullptr;
    unsigned char *data = nullptr;
    unsigned char *end = nullptr;
    LockDumpDescriptor addresses = {0, 0};
    int64_t interval = 0;
    LockReportBuffers buffers = {nullptr, nullptr};
    lvSetVmRaskDumpFn dump = dumpVMLockMonitor;

    if (dump == nullptr) {
        return nullptr;  // no lock monitor: nothing to ask
    }
    if (!takeLockReportBuffers(&buffers) || deadPhase.load()) {
        goto cleanup;
    }
    // The answer is not examined: only a descriptor means a dump.
    (void)dump(pti, &descriptor);
    if (descriptor == nullptr) {
        goto cleanup;
    }
    memcpy(&addresses, descriptor, sizeof addresses);
    data = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(addresses.begin));
    end = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(addresses.end));
    interval = static_cast<int64_t>(read_cycles_on_processor(0) - tm_stt.load(std::memory_order_relaxed));
    result = lockReportFromDumpWith(&buffers, data, end, interval);

cleanup:
    releaseLockReportBuffers(&buffers);
    // The dump is ours once handed out: its data block first, then the descriptor.
    lv_dealloc(&data);
    lv_dealloc(&descriptor);
    return result;
}

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_reportTovia(JNIEnv *jni,
                                                                                            jobject receiver) {
    jstring result = nullptr;
    char *text = nullptr;

    if (deadPhase.load()) {
        goto cleanup;
    }
    text = monitor_dump_event(jni, receiver);
    result = reportToJavaString(jni, text);

cleanup:
    lv_dealloc(&text);
    return result;
}
