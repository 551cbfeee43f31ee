// Pending Java exceptions after JNI calls: described by the VM, then cleared.
#include "agent/jni_calls.h"
#include "agent/log.h"

bool reportJavaException(JNIEnv *jni, const char *message) {
    if (!jni->ExceptionCheck()) return false;
    if (message != nullptr) lv_log("%s", message);
    jni->ExceptionDescribe();
    jni->ExceptionClear();
    return true;
}

int ExceptionCheck(JNIEnv *jni) { return reportJavaException(jni, nullptr) ? 1 : 0; }
