// The trace subsystem's state between the tests of one program, and the
// agent's trace slots pointed straight at the stand-in VM's trace engine.
// Test programs only.
#ifndef LUMIVANE_TRACE_STATE_SUPPORT_H
#define LUMIVANE_TRACE_STATE_SUPPORT_H

// Every global of the trace subsystem back to its load-time value
// (traceData all zero, start not attempted, no capture; an open capture file
// is closed). Buffers still referenced are abandoned, not freed.
void resetTraceStateForTest();

// Which of the agent's trace and verbose GC slots bindTraceSlots fills.
struct TraceSlots {
    bool metadata = true, registerSubscriber = true, flush = true;
    bool verboseGCRegister = true, verboseGCDeregister = true;
};
// Fills the chosen slots with the stand-in VM's functions and empties the
// others (for tests that do not run start-up).
void bindTraceSlots(const TraceSlots &which = TraceSlots());

#endif
