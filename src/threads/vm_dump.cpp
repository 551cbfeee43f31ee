// The VM's dump settings: set, query and reset through the vendor
// extensions. The option texts belong to the VM and pass through unparsed.
#include <climits>

#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"
#include "threads/threads.h"

extern "C" JNIEXPORT jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_setVmDump(JNIEnv *jni, jclass,
                                                                                                   jstring options) {
    if (deadPhase.load() || jvmtiSetVmDump == nullptr) return -1;
    // A null string has no text to pass; JNI would not survive being asked.
    if (options == nullptr) return -1;
    const char *text = jni->GetStringUTFChars(options, nullptr);
    if (text == nullptr) return -1;
    jvmtiError rc = jvmtiSetVmDump(pti, text);
    jni->ReleaseStringUTFChars(options, text);
    return rc;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_queryVmDump(JNIEnv *jni,
                                                                                                        jclass) {
    if (deadPhase.load() || jvmtiQueryVmDump == nullptr) return nullptr;

    jstring result = nullptr;
    jint size = LV_VMDUMP_FIRST_BUFFER;
    jint allocated = size;
    jvmtiError rc;
    char *buffer = static_cast<char *>(lv_alloc(allocated));
    if (buffer == nullptr) goto cleanup;

    rc = jvmtiQueryVmDump(pti, size, buffer, &size);
    if (rc == JVMTI_ERROR_ILLEGAL_ARGUMENT) {
        lv_dealloc(&buffer);
        // A size that no retry buffer can hold is an answer we cannot use.
        if (size < 0 || size > INT_MAX - LV_VMDUMP_RETRY_SLACK) {
            lv_log("Error querying dump options rc = %d", rc);
            goto cleanup;
        }
        allocated = size + LV_VMDUMP_RETRY_SLACK;
        buffer = static_cast<char *>(lv_alloc(allocated));
        if (buffer == nullptr) goto cleanup;
        rc = jvmtiQueryVmDump(pti, size, buffer, &size);
    }
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("Error querying dump options rc = %d", rc);
        goto cleanup;
    }
    // A text that fills its buffer to the last byte still ends there.
    buffer[allocated - 1] = '\0';
    // No exception check: a failed conversion leaves its exception pending
    // for the Java caller to see.
    result = jni->NewStringUTF(buffer);

cleanup:
    lv_dealloc(&buffer);
    return result;
}

extern "C" JNIEXPORT jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_resetVmDump(JNIEnv *, jclass) {
    if (deadPhase.load() || jvmtiResetVmDump == nullptr) return -1;
    return jvmtiResetVmDump(pti);
}
