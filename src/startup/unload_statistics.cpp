// Trace-buffer statistics written when the library unloads.
#include "agent/globals.h"
#include "agent/log.h"
#include "startup/unload_statistics.h"

namespace {

// VM threads may still be delivering trace buffers while the library unloads.
uint32_t readCounter(const uint32_t *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

}  // namespace

void printTraceBufferStatistics() {
    if (countDroppedBuffers != 1) return;
    if (firstConnectionMade == 0) lv_log("client didn't request any trace data.");
    uint32_t dropped = readCounter(&buffersDropped);
    uint32_t notDropped = readCounter(&buffersNotDropped);
    lv_log("buffers dropped in the agent before first connection: %u",
           readCounter(&buffersDroppedBeforeFirstConnection));
    lv_log("total buffers dropped in the agent: %u", dropped);
    lv_log("total buffers received in the agent: %u", static_cast<uint32_t>(notDropped + dropped));
}
