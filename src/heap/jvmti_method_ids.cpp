// JVMTI method dictionary: the jmethodID of every method of every loaded
// class, for a VM without the name-resolution extension.
#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"

#include <climits>
#include <cstdint>

namespace {

// The growing list of identifiers; entries are the VM's jmethodIDs.
struct MethodIdList {
    void **entries;
    jint used;
    jint capacity;
};

bool appendId(MethodIdList *list, jmethodID id) {
    if (list->used == list->capacity) {
        if (list->capacity > INT_MAX - LV_POINTER_LIST_STEP) return false;
        if (lv_realloc_ptr_array(&list->entries, list->capacity, list->capacity + LV_POINTER_LIST_STEP) == nullptr)
            return false;
        list->capacity += LV_POINTER_LIST_STEP;
    }
    list->entries[list->used++] = reinterpret_cast<void *>(id);
    return true;
}

// Adds every method of `cls`. A class whose methods cannot be listed adds
// nothing; false when the walk must end (no memory).
bool addClassMethodIds(jclass cls, MethodIdList *list) {
    jint methodCount = 0;
    jmethodID *methods = nullptr;
    bool going = true;
    if (pti->GetClassMethods(cls, &methodCount, &methods) != JVMTI_ERROR_NONE) return true;
    for (jint m = 0; going && m < methodCount; m++) going = appendId(list, methods[m]);
    lv_dealloc(&methods);
    return going;
}

// The list as a new Java long[]; null (exception described and cleared) when
// the array cannot be made. Copied through a small buffer in steps.
jlongArray toJavaArray(JNIEnv *jni, const MethodIdList *list) {
    jlong step[256];
    jlongArray array = jni->NewLongArray(list->used);
    if (reportJavaException(jni, nullptr) || array == nullptr) return nullptr;
    for (jint from = 0; from < list->used; from += 256) {
        jint n = list->used - from < 256 ? list->used - from : 256;
        for (jint i = 0; i < n; i++) step[i] = static_cast<jlong>(reinterpret_cast<intptr_t>(list->entries[from + i]));
        jni->SetLongArrayRegion(array, from, n, step);
        if (reportJavaException(jni, nullptr)) {
            jni->DeleteLocalRef(array);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

// Contract: a new long[] of the jmethodIDs of every method of every class
// GetLoadedClasses lists, in class order and within a class in the order
// GetClassMethods gives (a class whose methods cannot be listed adds none;
// the array is empty when no class has a method). Null when the VM is dying,
// GetLoadedClasses fails (message "cannot GetLoadedClasses: rc = N"), memory
// runs out (lv_alloc's message) or the array cannot be made (the exception
// described and cleared). The caller owns the array's local reference;
// every block this call takes is given back before it returns.
extern "C" JNIEXPORT jlongArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_JvmtiMethodDataProvider_getLoadedMethodIds(
    JNIEnv *jni, jclass) {
    jlongArray result = nullptr;
    jint classCount = 0;
    jclass *classes = nullptr;
    MethodIdList list = {nullptr, 0, 0};
    jvmtiError rc;

    if (deadPhase.load()) return nullptr;
    rc = pti->GetLoadedClasses(&classCount, &classes);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("cannot GetLoadedClasses: rc = %d", rc);
        goto cleanup;
    }
    // Each class's reference is deleted once its class is done; until then
    // all of them are live.
    ensureLocalRefRoom(jni, classCount, LV_LOADED_CLASS_REF_MARGIN);
    list.entries = static_cast<void **>(
        lv_alloc_array(classCount, LV_METHOD_IDS_PER_CLASS * sizeof(void *), "getLoadedMethodIds", "classes"));
    if (list.entries == nullptr && classCount > 0) goto cleanup;
    list.capacity = list.entries == nullptr ? 0 : classCount * LV_METHOD_IDS_PER_CLASS;

    for (jint k = 0; k < classCount; k++) {
        if (deadPhase.load() || !addClassMethodIds(classes[k], &list)) goto cleanup;
        jni->DeleteLocalRef(classes[k]);
    }
    result = toJavaArray(jni, &list);

cleanup:
    lv_dealloc(&list.entries);
    lv_dealloc(&classes);
    return result;
}
