// What every native does around its JNI calls: pending exceptions are
// described and cleared (agent/exception_check.cpp).
#ifndef LUMIVANE_AGENT_JNI_CALLS_H
#define LUMIVANE_AGENT_JNI_CALLS_H

#include <jni.h>

// 1 (after describing and clearing it) when an exception is pending, else 0.
int ExceptionCheck(JNIEnv *jni);

#endif
