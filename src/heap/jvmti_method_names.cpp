// JVMTI method dictionary: the names of a batch of jmethodIDs, written into a
// Java byte array, for a VM without the name-resolution extension.
#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"

#include <cstdint>
#include <cstring>

namespace {

// True when `array` exists and holds at least `count` elements.
bool holds(JNIEnv *jni, jarray array, jint count) { return array != nullptr && jni->GetArrayLength(array) >= count; }

// Where the names of the batch go: the Java byte array and how much of it is used.
struct NameBuffer {
    jbyteArray array;
    jint length;
    jint used;
};

// What appending a name came to.
enum Appended { APPENDED, NO_ROOM, RAISED };

// Appends `text` and its terminating NUL; its offset in *offset. RAISED
// when the copy raised (described and cleared).
Appended appendName(JNIEnv *jni, NameBuffer *buffer, const char *text, jint *offset) {
    size_t bytes = strlen(text) + 1;
    if (bytes > static_cast<size_t>(buffer->length - buffer->used)) return NO_ROOM;
    jni->SetByteArrayRegion(buffer->array, buffer->used, static_cast<jsize>(bytes),
                            reinterpret_cast<const jbyte *>(text));
    if (reportJavaException(jni, nullptr)) return RAISED;
    *offset = buffer->used;
    buffer->used += static_cast<jint>(bytes);
    return APPENDED;
}

// Names one method: its name and its declaring class's signature into the
// buffer; *code gets 0, JVMTI_ERROR_OUT_OF_MEMORY when the names do not fit,
// or the error of the JVMTI call that failed. False when a JNI call raised
// (described and cleared): the batch ends. The blocks JVMTI hands out are
// given back here on every path.
bool nameMethod(JNIEnv *jni, jmethodID id, NameBuffer *buffer, jint *code, jint *methodOffset, jint *classOffset) {
    char *name = nullptr;
    char *signature = nullptr;
    jclass declaring = nullptr;
    Appended appended = APPENDED;
    jint methodAt = *methodOffset;
    jint used = buffer->used;
    *code = pti->GetMethodName(id, &name, nullptr, nullptr);
    if (*code == JVMTI_ERROR_NONE) *code = pti->GetMethodDeclaringClass(id, &declaring);
    if (*code == JVMTI_ERROR_NONE) *code = pti->GetClassSignature(declaring, &signature, nullptr);
    if (*code == JVMTI_ERROR_NONE && (name == nullptr || signature == nullptr)) *code = JVMTI_ERROR_OUT_OF_MEMORY;
    if (*code == JVMTI_ERROR_NONE) appended = appendName(jni, buffer, name, &methodAt);
    if (*code == JVMTI_ERROR_NONE && appended == APPENDED) appended = appendName(jni, buffer, signature, classOffset);
    if (*code == JVMTI_ERROR_NONE && appended == APPENDED) {
        *methodOffset = methodAt;
    } else if (*code == JVMTI_ERROR_NONE) {
        buffer->used = used;  // the method name alone is no answer
        *code = JVMTI_ERROR_OUT_OF_MEMORY;
    }
    if (declaring != nullptr) jni->DeleteLocalRef(declaring);
    lv_dealloc(&name);
    lv_dealloc(&signature);
    return appended != RAISED;
}

// Copies the caller's arrays in (set false) or the answers out (set true);
// false when a copy raised (described and cleared), the later ones not made.
bool copyArrays(JNIEnv *jni, bool set, jlongArray methodIds, jlong *ids, jintArray resultCodes, jint *codes,
                jintArray methodOffsets, jint *methodAt, jintArray classOffsets, jint *classAt, jint count) {
    if (!set) {
        jni->GetLongArrayRegion(methodIds, 0, count, ids);
        if (reportJavaException(jni, nullptr)) return false;
        jni->GetIntArrayRegion(methodOffsets, 0, count, methodAt);
        if (reportJavaException(jni, nullptr)) return false;
        jni->GetIntArrayRegion(classOffsets, 0, count, classAt);
        return !reportJavaException(jni, nullptr);
    }
    jni->SetIntArrayRegion(resultCodes, 0, count, codes);
    if (reportJavaException(jni, nullptr)) return false;
    jni->SetIntArrayRegion(methodOffsets, 0, count, methodAt);
    if (reportJavaException(jni, nullptr)) return false;
    jni->SetIntArrayRegion(classOffsets, 0, count, classAt);
    return !reportJavaException(jni, nullptr);
}

}  // namespace

// Contract: for i in 0..count-1, names methodIds[i] (a jmethodID this VM
// handed out; any other value is taken by the VM for a method's address):
// resultCodes[i] gets 0 and methodOffsets[i] / classOffsets[i] the offsets in
// nameBuffer of the NUL-terminated method name and declaring-class signature,
// or resultCodes[i] gets JVMTI_ERROR_OUT_OF_MEMORY (110) when they no longer
// fit in the buffer, or the error of the JVMTI call that failed; the offsets
// of a method without names keep the caller's values. Nothing is written
// when the VM is dying (on entry or during the batch), count is 0 or less,
// an array is missing or shorter than count (message), memory runs out
// (lv_alloc's message) or a JNI call raises (described and cleared; the
// answer arrays are within bounds, so that leaves only a VM fault); name
// bytes already written may then stay in the buffer. Every block this call
// takes is given back before it returns.
extern "C" JNIEXPORT void JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_JvmtiMethodDataProvider_getMethodNames(
    JNIEnv *jni, jclass, jlongArray methodIds, jintArray resultCodes, jintArray methodOffsets, jintArray classOffsets,
    jint count, jbyteArray nameBuffer) {
    jlong *ids = nullptr;
    jint *codes = nullptr;
    jint *methodAt = nullptr;
    jint *classAt = nullptr;
    NameBuffer buffer = {nameBuffer, 0, 0};

    if (deadPhase.load() || count <= 0) return;
    // Every element up to count is read or written below: an array that is
    // shorter would be a write outside its Java object.
    if (!holds(jni, methodIds, count) || !holds(jni, resultCodes, count) || !holds(jni, methodOffsets, count) ||
        !holds(jni, classOffsets, count) || nameBuffer == nullptr) {
        lv_log("getMethodNames: an array holds fewer than %d elements; nothing resolved.", count);
        return;
    }
    buffer.length = jni->GetArrayLength(nameBuffer);

    ids = lv_alloc_table<jlong>(count, "getMethodNames", "method identifiers");
    if (ids == nullptr) goto cleanup;
    codes = lv_alloc_table<jint>(count, "getMethodNames", "result codes");
    if (codes == nullptr) goto cleanup;
    methodAt = lv_alloc_table<jint>(count, "getMethodNames", "method name offsets");
    if (methodAt == nullptr) goto cleanup;
    classAt = lv_alloc_table<jint>(count, "getMethodNames", "class name offsets");
    if (classAt == nullptr) goto cleanup;

    // The caller's offsets stay where a method gets no names.
    if (!copyArrays(jni, false, methodIds, ids, resultCodes, codes, methodOffsets, methodAt, classOffsets, classAt,
                    count))
        goto cleanup;
    for (jint i = 0; i < count; i++) {
        if (deadPhase.load()) goto cleanup;
        if (!nameMethod(jni, reinterpret_cast<jmethodID>(static_cast<intptr_t>(ids[i])), &buffer, &codes[i],
                        &methodAt[i], &classAt[i]))
            goto cleanup;
    }
    copyArrays(jni, true, methodIds, ids, resultCodes, codes, methodOffsets, methodAt, classOffsets, classAt, count);

cleanup:
    lv_dealloc(&ids);
    lv_dealloc(&codes);
    lv_dealloc(&methodAt);
    lv_dealloc(&classAt);
}
