// Agent-wide state, zero at load.
#include "agent/agent.h"

jvmtiEnv *pti = nullptr;
JNIEnv *env = nullptr;
char *agentOptions = nullptr;
std::atomic<int> deadPhase{0};
int countDroppedBuffers = 0;
std::atomic<int> firstConnectionMade{0};
uint32_t buffersDroppedBeforeFirstConnection = 0;
uint32_t buffersDropped = 0;
uint32_t buffersNotDropped = 0;

void resetAgentGlobalsForTest() {
    pti = nullptr;
    env = nullptr;
    agentOptions = nullptr;
    deadPhase = 0;
    countDroppedBuffers = 0;
    firstConnectionMade = 0;
    buffersDroppedBeforeFirstConnection = 0;
    buffersDropped = 0;
    buffersNotDropped = 0;
    clearExtensionSlots();
    clearLaunchState();
}
