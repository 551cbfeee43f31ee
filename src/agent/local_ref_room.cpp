// Room for JNI local references that JVMTI creates in bulk. They exist before
// the agent's next JNI call, so they must be declared up front: the checked
// JNI mode counts live references against the declared capacity.
#include "agent/jni_calls.h"
#include "agent/log.h"

namespace {

// Below this a refusal is not a limit on the request's size but a VM that
// grants no room at all; asking on would only repeat it.
const jint kSmallestRoom = 64;

}  // namespace

// HotSpot counts granted room on top of the references already live, and the
// callers ask once JVMTI has handed its references out, so a request held at
// the VM's limit still covers all of them. A VM set to a lower limit refuses:
// the request is halved until granted. Only a VM that grants no room at all
// is reported, since the checked JNI mode's warnings follow. Asking more than
// the limit is no option: under -Xcheck:jni the refusal itself draws the
// warning this room is meant to prevent.
void ensureLocalRefRoom(JNIEnv *jni, jlong handedOut, jint margin) {
    if (handedOut <= 0) return;
    jlong wanted = handedOut + (margin > 0 ? margin : 0);
    jint asked = wanted > LV_LARGEST_LOCAL_REF_REQUEST ? LV_LARGEST_LOCAL_REF_REQUEST : static_cast<jint>(wanted);
    jint room = asked;
    // The capacity is a declaration only; no answer depends on it, so a
    // refusal's exception must not end the caller's work.
    while (jni->EnsureLocalCapacity(room) != JNI_OK) {
        ExceptionCheck(jni);
        if (room <= kSmallestRoom) {
            lv_log("the VM grants no JNI local reference room (%d asked)", asked);
            return;
        }
        room /= 2;
    }
}
