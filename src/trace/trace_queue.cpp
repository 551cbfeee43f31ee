// The two queues of the trace pool and the record that holds them.
#include "trace/trace.h"

#include <arpa/inet.h>

#include "agent/globals.h"
#include "agent/log.h"

// On a cache line of its own: every delivery writes it.
alignas(64) TraceUserData traceData;

jvmtiError initializeTraceUserData(jvmtiEnv *env, TraceUserData *userData) {
    jrawMonitorID monitor = nullptr;
    jvmtiError rc = env->CreateRawMonitor("Lumivane trace buffer queue monitor", &monitor);
    if (rc != JVMTI_ERROR_NONE || monitor == nullptr) {
        lv_log("initializeTraceUserData unable to create raw monitor.");
        return rc != JVMTI_ERROR_NONE ? rc : JVMTI_ERROR_INTERNAL;
    }
    userData->monitor = monitor;
    userData->droppedCount = 0;
    __atomic_store_n(&userData->bufferSize, 0, __ATOMIC_RELAXED);
    userData->filledQueue = TraceBufferQueue{nullptr, nullptr, 0};
    userData->freeQueue = TraceBufferQueue{nullptr, nullptr, 0};
    return JVMTI_ERROR_NONE;
}

namespace {

// Marks `buffer`, which enters the queue as its `place`-th, when the place is
// a multiple of the spacing.
inline void mark(TraceBufferQueue *queue, TraceBuffer *buffer, jlong place) {
    if (place % kTraceQueueMarkSpacing != 0) return;
    int slot = static_cast<int>((place / kTraceQueueMarkSpacing) % kTraceQueueMarks);
    queue->marks[slot] = TraceQueueMark{buffer, place};
}

}  // namespace

void queuePutChain(TraceBufferQueue *queue, TraceBuffer *first, TraceBuffer *last, jlong count) {
    if (first == nullptr) return;
    const jlong place = queue->removed + queue->length;
    if (count < 0) {
        // Walked anyway to count it: every buffer of the chain can be marked.
        count = 1;
        mark(queue, first, place);
        for (TraceBuffer *b = first; b != last && b->next != nullptr; b = b->next)
            mark(queue, b->next, place + count++);
    } else {
        // In constant time only the ends are known (a subscriber's single
        // buffer is both).
        mark(queue, first, place);
        if (count > 1) mark(queue, last, place + count - 1);
    }
    if (queue->tail != nullptr) {
        queue->tail->next = first;
    } else {
        queue->head = first;
    }
    queue->tail = last;
    queue->length += count;
}

void queuePut(TraceBufferQueue *queue, TraceBuffer *chain) {
    if (chain == nullptr) return;
    TraceBuffer *last = chain;
    jlong count = 1;
    for (; last->next != nullptr; ++count) last = last->next;
    queuePutChain(queue, chain, last, count);
}

namespace {

// Detaches the chain head..last of `count` buffers.
TraceBuffer *detachHead(TraceBufferQueue *queue, TraceBuffer *last, jlong count) {
    TraceBuffer *first = queue->head;
    queue->head = last->next;
    if (queue->tail == last) queue->tail = nullptr;
    last->next = nullptr;
    queue->length -= count;
    queue->removed += count;
    return first;
}

TraceBuffer *walkOff(TraceBufferQueue *queue, jint count, TraceBuffer **last, jlong *taken) {
    if (count < 1 || queue->head == nullptr) return nullptr;
    TraceBuffer *end = queue->head;
    jint walked = 1;
    for (; walked < count && end->next != nullptr; ++walked) end = end->next;
    *last = end;
    *taken = walked;
    return detachHead(queue, end, walked);
}

}  // namespace

TraceBuffer *queueGet(TraceBufferQueue *queue, jint count) {
    TraceBuffer *last = nullptr;
    jlong taken = 0;
    return walkOff(queue, count, &last, &taken);
}

TraceBuffer *queuePopHead(TraceBufferQueue *queue) {
    TraceBuffer *first = queue->head;
    if (first == nullptr) return nullptr;
    queue->head = first->next;
    if (queue->tail == first) queue->tail = nullptr;
    queue->length -= 1;
    queue->removed += 1;
    return first;
}

TraceBuffer *queueTakeUpTo(TraceBufferQueue *queue, jint count, TraceBuffer **last, jlong *taken) {
    jlong ignored = 0;
    if (taken == nullptr) taken = &ignored;
    *last = nullptr;
    *taken = 0;
    if (count < 1 || queue->head == nullptr) return nullptr;
    // The whole queue: nothing to walk while the caller holds the monitor.
    // A length that cannot be right for a non-empty queue is not trusted.
    if (queue->length > 0 && queue->length <= count) {
        *last = queue->tail;
        *taken = queue->length;
        return detachHead(queue, queue->tail, queue->length);
    }
    // The batch ends at the buffer that entered `end`-th; start from the mark
    // at or before it when that buffer is still queued and still marked.
    if (queue->length > count) {
        const jlong end = queue->removed + count - 1;
        const jlong place = end - end % kTraceQueueMarkSpacing;
        const int slot = static_cast<int>((place / kTraceQueueMarkSpacing) % kTraceQueueMarks);
        TraceBuffer *b = queue->marks[slot].buffer;
        if (place > queue->removed && queue->marks[slot].place == place && b != nullptr) {
            for (jlong at = place; at < end && b->next != nullptr; ++at) b = b->next;
            *last = b;
            *taken = count;
            return detachHead(queue, b, count);
        }
    }
    return walkOff(queue, count, last, taken);
}

bool lockTraceQueues(jvmtiEnv *env, jrawMonitorID monitor, const char *who, const char *purpose) {
    if (monitor != nullptr && env->RawMonitorEnter(monitor) == JVMTI_ERROR_NONE) return true;
    lv_log("%s unable to enter raw monitor%s.", who, purpose);
    return false;
}

bool unlockTraceQueues(jvmtiEnv *env, jrawMonitorID monitor, const char *who, const char *purpose) {
    if (env->RawMonitorExit(monitor) == JVMTI_ERROR_NONE) return true;
    lv_log("%s unable to exit raw monitor%s.", who, purpose);
    return false;
}

// On a little-endian host the value 1 gives low 0x01000000 and high 0, so the result is
// 0x0100000000000000, stored as seven zero bytes and then 01.
jlong htonjl(jlong value) {
    if (htonl(0x01020304) == 0x01020304) return value;
    uint64_t v = static_cast<uint64_t>(value);
    uint64_t low = htonl(static_cast<uint32_t>(v & 0xffffffffu));
    uint64_t high = htonl(static_cast<uint32_t>(v >> 32));
    return static_cast<jlong>((low << 32) | high);
}
