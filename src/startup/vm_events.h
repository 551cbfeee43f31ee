// The JVMTI event callbacks registered by start-up (startup/entry_points.cpp).
#ifndef LUMIVANE_AGENT_VM_EVENTS_H
#define LUMIVANE_AGENT_VM_EVENTS_H

#include <jni.h>
#include <jvmti.h>

void JNICALL cbVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);
void JNICALL cbVMDeath(jvmtiEnv *jvmti, JNIEnv *jni);

#endif
