// Method dictionary: whether names can be resolved, and the resolution of a
// batch of VM method pointers into offsets of names in a Java byte array.
#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"

#include <climits>

namespace {

// True when `array` exists and holds at least `count` elements.
bool holds(JNIEnv *jni, jarray array, jint count) { return array != nullptr && jni->GetArrayLength(array) >= count; }

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_isSupported(
    JNIEnv *, jclass) {
    return jvmtiGetMethodAndClassNames != nullptr ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getMethodAndClassNames(
    JNIEnv *jni, jclass, jlongArray methodPointers, jintArray resultCodes, jintArray firstOffsets,
    jintArray secondOffsets, jint count, jbyteArray nameBuffer) {
    void **pointers = nullptr;
    MethodNameRecord *records = nullptr;
    jlong *longs = nullptr;
    jbyte *names = nullptr;
    jint *codes = nullptr;
    jint *firsts = nullptr;
    jint *seconds = nullptr;
    jint nameLength = 0;
    jvmtiError rc;

    if (deadPhase.load()) return;
    if (jvmtiGetMethodAndClassNames == nullptr || count <= 0) return;
    // Every element up to count is read or written below: an array that is
    // shorter would be a write outside its Java object.
    if (!holds(jni, methodPointers, count) || !holds(jni, resultCodes, count) || !holds(jni, firstOffsets, count) ||
        !holds(jni, secondOffsets, count) || nameBuffer == nullptr) {
        lv_log("getMethodAndClassNames: an array holds fewer than %d elements; nothing resolved.", count);
        return;
    }
    // The larger table first: a count that no table can hold is refused
    // before anything is allocated.
    records = lv_alloc_table<MethodNameRecord>(count, "getMethodAndClassNames", "methods");
    if (records == nullptr) goto cleanup;
    pointers = lv_alloc_table<void *>(count, "getMethodAndClassNames", "methods");
    if (pointers == nullptr) goto cleanup;

    longs = jni->GetLongArrayElements(methodPointers, nullptr);
    if (longs == nullptr) {
        lv_log("getMethodAndClassNames failed to retrieve method identifiers.");
        goto cleanup;
    }
    for (jint i = 0; i < count; i++) pointers[i] = reinterpret_cast<void *>(static_cast<intptr_t>(longs[i]));
    jni->ReleaseLongArrayElements(methodPointers, longs, JNI_ABORT);

    names = jni->GetByteArrayElements(nameBuffer, nullptr);
    if (names == nullptr) {
        lv_log("getMethodAndClassNames failed to retrieve method name buffer.");
        goto cleanup;
    }
    nameLength = jni->GetArrayLength(nameBuffer);
    if (deadPhase.load()) goto releaseNames;

    rc = jvmtiGetMethodAndClassNames(pti, pointers, count, records, names, &nameLength);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("getMethodAndClassNames failed to retrieve method names (rc=%d).", rc);
        goto releaseNames;
    }
    codes = jni->GetIntArrayElements(resultCodes, nullptr);
    if (codes != nullptr) firsts = jni->GetIntArrayElements(firstOffsets, nullptr);
    if (firsts != nullptr) seconds = jni->GetIntArrayElements(secondOffsets, nullptr);
    if (seconds != nullptr) {
        const char *start = reinterpret_cast<const char *>(names);
        for (jint i = 0; i < count; i++) {
            codes[i] = records[i].resultCode;
            if (records[i].resultCode == 0) {
                firsts[i] = static_cast<jint>(records[i].firstName - start);
                seconds[i] = static_cast<jint>(records[i].secondName - start);
            }
        }
    }
    if (seconds != nullptr) jni->ReleaseIntArrayElements(secondOffsets, seconds, 0);
    if (firsts != nullptr) jni->ReleaseIntArrayElements(firstOffsets, firsts, 0);
    if (codes != nullptr) jni->ReleaseIntArrayElements(resultCodes, codes, 0);

releaseNames:
    // Copied back: the names the extension wrote must reach the Java array.
    jni->ReleaseByteArrayElements(nameBuffer, names, 0);

cleanup:
    lv_dealloc(&pointers);
    lv_dealloc(&records);
}
