// The trace natives that only pass a request to the VM: availability,
// flush and metadata.
#include "trace/trace.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/vm_extensions.h"

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_isTraceSubscriberAvailable(JNIEnv *, jclass) {
    return jvmtiGetTraceMetadata != nullptr && jvmtiRegisterTraceSubscriber != nullptr ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_flushTraceBuffers(JNIEnv *,
                                                                                                            jobject) {
    if (jvmtiFlushTraceData != nullptr) jvmtiFlushTraceData(pti);
}

// The metadata block belongs to the VM: it is copied, never changed or freed.
extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceMetadata(JNIEnv *jni,
                                                                                                           jobject) {
    if (jvmtiGetTraceMetadata == nullptr) return nullptr;
    void *block = nullptr;
    jint length = 0;
    jvmtiError rc = jvmtiGetTraceMetadata(pti, &block, &length);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("getTraceMetadata encountered an error (%d)", static_cast<int>(rc));
        return nullptr;
    }
    // A negative length or a missing block cannot be copied into an array.
    if (length < 0 || (length > 0 && block == nullptr)) {
        lv_log("getTraceMetadata received an unusable block of %d bytes.", static_cast<int>(length));
        return nullptr;
    }
    jbyteArray array = jni->NewByteArray(length);
    if (array == nullptr) return nullptr;
    if (length > 0) {
        jni->SetByteArrayRegion(array, 0, length, static_cast<const jbyte *>(block));
        reportJavaException(jni, "getTraceMetadata exception caught while writing trace metadata.");
    }
    return array;
}
