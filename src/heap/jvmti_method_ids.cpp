// JVMTI method dictionary: the jmethodID of every method of every loaded
// class, for a VM without the name-resolution extension.
#include "heap/heap.h"
#include "heap/loaded_class_methods.h"

#include "agent/jni_calls.h"
#include "agent/memory.h"

#include <cstdint>

namespace {

// A method's word is its jmethodID.
bool addMethodId(jmethodID method, MethodWordList *list) {
    return appendMethodWord(list, reinterpret_cast<void *>(method));
}

// The list as a new Java long[]; null (exception described and cleared) when
// the array cannot be made. Copied through a small buffer in steps.
jlongArray toJavaArray(JNIEnv *jni, const MethodWordList *list) {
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
    MethodWordList list = {nullptr, 0, 0};

    if (!listLoadedClassMethods(jni, LV_METHOD_IDS_PER_CLASS, "getLoadedMethodIds", addMethodId, &list)) goto cleanup;
    result = toJavaArray(jni, &list);

cleanup:
    lv_dealloc(&list.entries);
    return result;
}
