// Agent-wide state, zero at load.
#include "agent/globals.h"

// Defines the shared state with constant initialisers, so every value is set before any agent code
// runs.
jvmtiEnv *pti = nullptr;
JNIEnv *env = nullptr;
char *agentOptions = nullptr;
std::atomic<int> deadPhase{0};
std::atomic<int> vmAgent{0};
int countDroppedBuffers = 0;
std::atomic<int> firstConnectionMade{0};
uint32_t buffersDroppedBeforeFirstConnection = 0;
uint32_t buffersDropped = 0;
uint32_t buffersNotDropped = 0;
