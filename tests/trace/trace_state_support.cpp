// The trace subsystem's state and slots for tests (see trace_state_support.h).
#include "trace_state_support.h"

#include <cstdio>

#include "agent/vm_extensions.h"
#include "fake_trace.h"
#include "trace/trace.h"

void resetTraceStateForTest() {
    traceData = TraceUserData{};
    initialisedTraceBuffers.store(0);
    // The pointer is swapped out before the file is closed, so vgcFile never names a closed file
    // and a second reset closes nothing.
    FILE *open = vgcFile.exchange(nullptr);
    if (open != nullptr) fclose(open);
    vgcsubscriptionID = nullptr;
}

// Every slot is written on each call, either with a function or with null, so no binding from an
// earlier test stays behind.
void bindTraceSlots(const TraceSlots &which) {
    jvmtiGetTraceMetadata = which.metadata ? fakevm::trace::getTraceMetadata : nullptr;
    jvmtiRegisterTraceSubscriber = which.registerSubscriber ? fakevm::trace::registerTraceSubscriber : nullptr;
    jvmtiFlushTraceData = which.flush ? fakevm::trace::flushTraceData : nullptr;
    verboseGCsubscribe = which.verboseGCRegister ? fakevm::trace::registerVerboseGCSubscriber : nullptr;
    verboseGCunsubscribe = which.verboseGCDeregister ? fakevm::trace::deregisterVerboseGCSubscriber : nullptr;
}
