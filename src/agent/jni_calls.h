// What every native does around its JNI calls: pending exceptions described
// and cleared, room declared for the local references JVMTI hands out in
// bulk, and a report text turned into the Java string the native answers.
#ifndef LUMIVANE_AGENT_JNI_CALLS_H
#define LUMIVANE_AGENT_JNI_CALLS_H

#include <jni.h>

// After a JNI call: when a Java exception is pending, writes `message` (when
// not null), has the VM describe the exception and clears it. True when there
// was one. ExceptionCheck rather than ExceptionOccurred: no local reference
// to the exception is made, so none needs deleting.
bool reportJavaException(JNIEnv *jni, const char *message);
// reportJavaException without a message: 1 when there was an exception, else 0.
int ExceptionCheck(JNIEnv *jni);

// Declares room in the current native frame for `handedOut` local references
// that JVMTI made in one call (GetLoadedClasses, GetAllThreads,
// GetOwnedMonitorInfo) and `margin` more that the caller makes while they are
// live, so that the checked JNI mode counts none of them against the default
// capacity. Called once those references exist: the room asked is
// handedOut + margin, held at LV_LARGEST_LOCAL_REF_REQUEST, since HotSpot
// refuses more in one request but counts what it grants on top of the
// references already live. A VM set to a lower limit is asked again at half
// until it grants. Nothing is asked when handedOut is 0 or less. Advisory: a
// refusal's exception is described and cleared, and the caller goes on.
void ensureLocalRefRoom(JNIEnv *jni, jlong handedOut, jint margin);

// HotSpot's default MaxJNILocalCapacity: the most one request may ask there.
#define LV_LARGEST_LOCAL_REF_REQUEST 65536

// The report `text` (agent memory; the caller keeps it and gives it back) as
// a new Java string, after native2Java. Null when text is null or the string
// cannot be made; the conversion's exception is described and cleared and
// the local reference of a failed conversion deleted.
jstring reportToJavaString(JNIEnv *jni, char *text);

#endif
