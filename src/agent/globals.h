// Agent-wide state, zero at load (agent/globals.cpp).
#ifndef LUMIVANE_AGENT_GLOBALS_H
#define LUMIVANE_AGENT_GLOBALS_H

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdint>

extern jvmtiEnv *pti;               // the agent's JVMTI environment
extern JNIEnv *env;                 // JNI env of the launching thread; launch only
extern char *agentOptions;          // own copy of the options text, never null after start-up
extern std::atomic<int> deadPhase;  // 1 once the VM is dying or the library unloads
extern std::atomic<int> vmAgent;    // 1 once Agent_OnLoad or Agent_OnAttach made the library the VM's agent
extern int countDroppedBuffers;     // options asked for trace-buffer counting
extern std::atomic<int> firstConnectionMade;
extern uint32_t buffersDroppedBeforeFirstConnection;
extern uint32_t buffersDropped;     // moved only with the trace monitor held
extern uint32_t buffersNotDropped;  // moved only with the trace monitor held

#endif
