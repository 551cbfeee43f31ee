// The trace subscriber: the VM hands it one trace buffer at a time, on its
// own threads. It never waits for the Java half and never allocates: when no
// buffer is free it overwrites the oldest record not yet drained.
#include "trace/trace.h"

#include <cstring>

#include "agent/globals.h"
#include "agent/log.h"

namespace {

const char kTakeBuffer[] = " to obtain free buffer";
const char kQueueCopy[] = " to queue copied buffer";

// The counters change only with the monitor held, so a plain atomic load
// and store suffice; readers without the monitor still see whole values.
inline void bump(uint32_t *counter) {
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1u, __ATOMIC_RELAXED);
}

// Raises the drop counts of one delivery that lost data. Monitor held.
void countLostDelivery(TraceUserData *userData) {
    if (userData->droppedCount < 0x7fffffff) userData->droppedCount++;
    if (countDroppedBuffers) bump(&buffersDropped);
}

}  // namespace

jvmtiError JNICALL traceSubscriber(jvmtiEnv *env, void *buffer, jlong length, void *userData) {
    TraceUserData *data = userData != nullptr ? static_cast<TraceUserData *>(userData) : &traceData;
    jrawMonitorID monitor = data->monitor;
    TraceBuffer *taken = nullptr;
    bool misfit = false;
    jint bufferSize = 0;

    if (lockTraceQueues(env, monitor, "traceSubscriber", kTakeBuffer)) {
        bufferSize = __atomic_load_n(&data->bufferSize, __ATOMIC_RELAXED);
        if (length < 0 || length != static_cast<jlong>(bufferSize)) {
            // Every pool buffer holds exactly one record of bufferSize payload
            // bytes; a block of another length is dropped rather than written
            // past a buffer or queued with a length the drain does not expect.
            // A negative length fits no buffer, even when it is the length the
            // pool was made for: those buffers are shorter than a header.
            misfit = true;
            countLostDelivery(data);
        } else {
            taken = queuePopHead(&data->freeQueue);
            if (taken != nullptr) {
                if (countDroppedBuffers) bump(&buffersNotDropped);
            } else {
                taken = queuePopHead(&data->filledQueue);
                countLostDelivery(data);
            }
        }
        unlockTraceQueues(env, monitor, "traceSubscriber", kTakeBuffer);
    }

    if (misfit) {
        lv_log("traceSubscriber dropped a trace buffer of %lld bytes; the trace buffers hold %d bytes.",
               static_cast<long long>(length), static_cast<int>(bufferSize));
        return JVMTI_ERROR_NONE;
    }
    if (taken == nullptr) {
        lv_log("traceSubscriber unable to obtain memory to copy trace buffer.");
        return JVMTI_ERROR_NONE;
    }

    // The buffer is in neither queue: this thread alone can reach it.
    taken->next = nullptr;
    jlong wireLength = htonjl(length);
    std::memcpy(taken->data, "LVTB", 4);
    std::memcpy(taken->data + 4, &wireLength, sizeof wireLength);
    if (length > 0) std::memcpy(taken->data + kTraceRecordHeader, buffer, static_cast<size_t>(length));

    if (lockTraceQueues(env, monitor, "traceSubscriber", kQueueCopy)) {
        queuePutChain(&data->filledQueue, taken, taken, 1);
        unlockTraceQueues(env, monitor, "traceSubscriber", kQueueCopy);
    }
    return JVMTI_ERROR_NONE;
}
