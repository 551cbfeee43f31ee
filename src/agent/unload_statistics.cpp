// Trace-buffer statistics written when the library unloads.
#include "agent/agent.h"

// Logs the trace-buffer counters if countDroppedBuffers is exactly 1; the received total adds both
// outcomes, so 3 dropped and 7 not dropped print 10.
void printTraceBufferStatistics() {
    if (countDroppedBuffers != 1) return;
    if (firstConnectionMade == 0) lv_log("client didn't request any trace data.");
    lv_log("buffers dropped in the agent before first connection: %u", buffersDroppedBeforeFirstConnection);
    lv_log("total buffers dropped in the agent: %u", buffersDropped);
    lv_log("total buffers received in the agent: %u", static_cast<uint32_t>(buffersNotDropped + buffersDropped));
}
