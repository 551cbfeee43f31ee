// Pending Java exceptions after JNI calls: described by the VM, then cleared.
#include "agent/jni_calls.h"

int ExceptionCheck(JNIEnv *jni) {
    if (!jni->ExceptionCheck()) return 0;
    jni->ExceptionDescribe();
    jni->ExceptionClear();
    return 1;
}
