// reportTovia: fetches the VM's lock monitor dump, which the report then
// owns, and hands the report text to Java.
#include "agent/agent.h"
#include "locks/locks.h"

char *monitor_dump_event(JNIEnv *jni, jobject receiver) {
    (void)jni;
    (void)receiver;
    char *result = nullptr;
    LockDumpDescriptor *descriptor = nullptr;
    int64_t interval = 0;
    lvSetVmRaskDumpFn dump = dumpVMLockMonitor;

    if (deadPhase.load() || dump == nullptr) {
        goto cleanup;
    }
    // The answer is not examined: only a descriptor means a dump.
    (void)dump(pti, reinterpret_cast<void **>(&descriptor));
    if (descriptor == nullptr) {
        goto cleanup;
    }
    interval = static_cast<int64_t>(read_cycles_on_processor(0) - tm_stt.load(std::memory_order_relaxed));
    result = lockReportFromDump(descriptor->begin, descriptor->end, interval);

cleanup:
    if (descriptor != nullptr) {
        lv_dealloc(&descriptor->begin);
        lv_dealloc(&descriptor);
    }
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
    if (text != nullptr) {
        result = jni->NewStringUTF(text);
        if (ExceptionCheck(jni)) {
            result = nullptr;
        }
    }

cleanup:
    lv_dealloc(&text);
    return result;
}
