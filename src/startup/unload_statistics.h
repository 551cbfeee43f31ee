// Trace-buffer statistics written when the library unloads
// (startup/unload_statistics.cpp).
#ifndef LUMIVANE_AGENT_UNLOAD_STATISTICS_H
#define LUMIVANE_AGENT_UNLOAD_STATISTICS_H

// Writes the counts when the options asked for them; nothing otherwise.
void printTraceBufferStatistics();

#endif
