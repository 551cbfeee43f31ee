// Returning the agent core to its load-time state between the tests of one
// program. Test programs only: the shipped library has no reset.
#ifndef LUMIVANE_AGENT_GLOBALS_SUPPORT_H
#define LUMIVANE_AGENT_GLOBALS_SUPPORT_H

// Every global of the agent core back to its load-time value, the extension
// slots empty and the launch state forgotten.
void resetAgentGlobalsForTest();
// Gives back the blocks start-up keeps for the rest of the run (the options
// copy) while the VM that handed them out is still the same.
void releaseStartupBlocksForTest();

#endif
