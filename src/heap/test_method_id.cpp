// The word that a jmethodID designates, for the Java half's tests.
#include "heap/heap.h"

#include "agent/globals.h"

#include <cstdint>
#include <cstring>

extern "C" JNIEXPORT jlong JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_test_TestLumivaneAgent_getMethodID(
    JNIEnv *jni, jclass declaringClass, jstring name, jstring signature) {
    jlong result = 0;
    const char *nameChars = nullptr;
    const char *signatureChars = nullptr;

    if (deadPhase.load()) return 0;
    // Null strings have no characters to look up.
    if (name == nullptr || signature == nullptr) return 0;
    nameChars = jni->GetStringUTFChars(name, nullptr);
    if (nameChars != nullptr) signatureChars = jni->GetStringUTFChars(signature, nullptr);
    if (nameChars != nullptr && signatureChars != nullptr) {
        // No method: GetMethodID's exception stays pending for the caller.
        jmethodID method = jni->GetMethodID(declaringClass, nameChars, signatureChars);
        if (method != nullptr) {
            uintptr_t word = 0;
            memcpy(&word, reinterpret_cast<const void *>(method), sizeof(word));
            result = static_cast<jlong>(word);
        }
    }
    if (signatureChars != nullptr) jni->ReleaseStringUTFChars(signature, signatureChars);
    if (nameChars != nullptr) jni->ReleaseStringUTFChars(name, nameChars);
    return result;
}
