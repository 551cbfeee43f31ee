// Returning the agent core to its load-time state (see agent_globals_support.h).
#include "agent_globals_support.h"

#include "agent/extension_binding.h"
#include "agent/globals.h"
#include "startup/launch.h"
#include "agent/memory.h"
#include "startup/startup.h"

void resetAgentGlobalsForTest() {
    pti = nullptr;
    env = nullptr;
    agentOptions = nullptr;
    deadPhase = 0;
    vmAgent = 0;
    countDroppedBuffers = 0;
    firstConnectionMade = 0;
    buffersDroppedBeforeFirstConnection = 0;
    buffersDropped = 0;
    buffersNotDropped = 0;
    clearExtensionSlots();
    clearLaunchState();
}

// Must run before resetAgentGlobalsForTest, which nulls both pti and agentOptions and would leave
// the block unreachable. The shared noOptionsText is not given back, and a second call finds
// agentOptions null and frees nothing.
void releaseStartupBlocksForTest() {
    if (pti != nullptr && agentOptions != nullptr && agentOptions != noOptionsText) lv_dealloc(&agentOptions);
    agentOptions = nullptr;
}
