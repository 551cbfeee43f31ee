// Room for JNI local references that JVMTI creates in bulk (one per thread
// from GetAllThreads, one per monitor from GetOwnedMonitorInfo). They exist
// before the agent's next JNI call, so they must be declared up front: the
// checked JNI mode counts live references against the declared capacity.
#include <climits>

#include "agent/jni_calls.h"
#include "threads/threads.h"

namespace {
// Covers the few references made per thread besides the bulk ones (thread
// group, context class loader, a class, the contended object).
const jint kHeadroom = 32;
}  // namespace

void ensureLocalRefRoom(JNIEnv *jni, jlong refs) {
    if (refs <= 0) return;
    jint want = refs > INT_MAX - kHeadroom ? INT_MAX : static_cast<jint>(refs) + kHeadroom;
    if (jni->EnsureLocalCapacity(want) != JNI_OK) {
        // The capacity is a declaration only; the report is the same without
        // it, so the refusal's exception must not end the report.
        ExceptionCheck(jni);
    }
}
