// The trace natives' report of a Java exception left by a JNI call: the
// agent's line comes first, then the VM's description of the exception.
#include "trace/trace.h"

#include "agent/jni_calls.h"
#include "agent/log.h"

bool reportJavaException(JNIEnv *jni, const char *message) {
    // ExceptionCheck rather than ExceptionOccurred: no local reference to
    // the exception is made, so none needs deleting.
    if (!jni->ExceptionCheck()) return false;
    lv_log("%s", message);
    jni->ExceptionDescribe();
    jni->ExceptionClear();
    return true;
}
