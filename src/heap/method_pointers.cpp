// Method dictionary: the VM method pointers of every method of every loaded
// class, as one "%p," text.
#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "agent/vm_extensions.h"

#include <climits>
#include <cstdio>
#include <cstring>

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getAllRunningClassPointers(
    JNIEnv *jni, jclass) {
    jstring result = nullptr;
    jint classCount = 0;
    jclass *classes = nullptr;
    jint methodCount = 0;
    jmethodID *methods = nullptr;
    void **list = nullptr;
    jint capacity = 0;
    jint used = 0;
    char *text = nullptr;
    char *end = nullptr;
    jvmtiError rc;

    if (deadPhase.load()) return nullptr;
    if (getZ7method == nullptr) goto cleanup;

    rc = pti->GetLoadedClasses(&classCount, &classes);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("cannot GetLoadedClasses: rc = %d", rc);
        goto cleanup;
    }
    // Each class's reference is deleted once its class is done; until then
    // all of them are live.
    makeRoomForLoadedClassRefs(jni, classCount);

    if (classCount > INT_MAX / LV_POINTERS_PER_CLASS / static_cast<jint>(sizeof(void *))) {
        lv_log("OutOfMem : getAllRunningClassPointers cannot list %d classes.", classCount);
        goto cleanup;
    }
    capacity = classCount * LV_POINTERS_PER_CLASS;
    list = static_cast<void **>(lv_alloc(capacity * static_cast<jint>(sizeof(void *))));
    if (list == nullptr) goto cleanup;

    for (jint k = 0; k < classCount; k++) {
        if (deadPhase.load()) goto cleanup;
        rc = pti->GetClassMethods(classes[k], &methodCount, &methods);
        if (rc == JVMTI_ERROR_NONE) {
            for (jint m = 0; m < methodCount; m++) {
                void *vmMethod = nullptr;
                if (deadPhase.load()) goto cleanup;
                if (getZ7method(pti, methods[m], &vmMethod) != JVMTI_ERROR_NONE) continue;
                if (used == capacity) {
                    if (capacity > INT_MAX / static_cast<jint>(sizeof(void *)) - LV_POINTER_LIST_STEP) goto cleanup;
                    if (lv_realloc_ptr_array(&list, capacity, capacity + LV_POINTER_LIST_STEP) == nullptr) goto cleanup;
                    capacity += LV_POINTER_LIST_STEP;
                }
                list[used++] = vmMethod;
            }
        } else {
            methods = nullptr;  // nothing was handed out
        }
        lv_dealloc(&methods);
        jni->DeleteLocalRef(classes[k]);
    }
    if (used == 0) goto cleanup;

    if (used > (INT_MAX - 1) / LV_POINTER_TEXT_ENTRY) {
        lv_log("OutOfMem : getAllRunningClassPointers cannot print %d pointers.", used);
        goto cleanup;
    }
    text = static_cast<char *>(lv_alloc(used * LV_POINTER_TEXT_ENTRY + 1));
    if (text == nullptr) goto cleanup;
    end = text;
    for (jint i = 0; i < used; i++) {
        char entry[LV_POINTER_TEXT_ENTRY + 1];
        int n = snprintf(entry, sizeof(entry), "%p,", list[i]);
        if (n < 0 || n > LV_POINTER_TEXT_ENTRY) goto cleanup;
        memcpy(end, entry, static_cast<size_t>(n));
        end += n;
    }
    *end = '\0';
    native2Java(text);
    result = jni->NewStringUTF(text);
    if (ExceptionCheck(jni)) result = nullptr;

cleanup:
    lv_dealloc(&list);
    lv_dealloc(&text);
    lv_dealloc(&classes);
    lv_dealloc(&methods);
    return result;
}
