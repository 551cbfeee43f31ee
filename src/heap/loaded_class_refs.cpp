// Room for the JNI local references that GetLoadedClasses hands out, one per
// class. They exist before the agent's next JNI call, so a checking VM would
// count them against the default capacity and warn.
#include "heap/heap.h"

#include "agent/jni_calls.h"

namespace {

// HotSpot refuses EnsureLocalCapacity above this many references; it counts
// the references already live, so this much room also covers more classes.
const jint kMaxLocalCapacityRequest = 65536;

}  // namespace

void makeRoomForLoadedClassRefs(JNIEnv *jni, jint classCount) {
    if (classCount <= 0) return;
    jint want = classCount < kMaxLocalCapacityRequest ? classCount : kMaxLocalCapacityRequest;
    // The room is a declaration only; no answer depends on it, so the
    // refusal's exception is described and cleared.
    if (jni->EnsureLocalCapacity(want) != JNI_OK) ExceptionCheck(jni);
}
