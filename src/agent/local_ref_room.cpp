// Room for JNI local references that JVMTI creates in bulk. They exist before
// the agent's next JNI call, so they must be declared up front: the checked
// JNI mode counts live references against the declared capacity.
#include <climits>

#include "agent/jni_calls.h"

void ensureLocalRefRoom(JNIEnv *jni, jlong handedOut, jint margin) {
    if (handedOut <= 0) return;
    jlong wanted = handedOut + (margin > 0 ? margin : 0);
    jint room = wanted > INT_MAX ? INT_MAX : static_cast<jint>(wanted);
    // The capacity is a declaration only; no answer depends on it, so the
    // refusal's exception must not end the caller's work.
    if (jni->EnsureLocalCapacity(room) != JNI_OK) ExceptionCheck(jni);
}
