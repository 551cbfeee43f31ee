// The two queues of the trace pool and the record that holds them.
#include "trace/trace.h"

#include <arpa/inet.h>

#include "agent/globals.h"
#include "agent/log.h"

// On a cache line of its own: every delivery writes it.
alignas(64) TraceUserData traceData;

// The monitor is created before any field is written, so a failure leaves the record as it was. A
// null monitor reported as success becomes JVMTI_ERROR_INTERNAL, so JVMTI_ERROR_NONE means there
// is a monitor to lock.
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
    userData->filledQueue.head = userData->filledQueue.tail = nullptr;
    userData->freeQueue.head = userData->freeQueue.tail = nullptr;
    return JVMTI_ERROR_NONE;
}

// Appends a linked chain without walking it. last must be the final buffer of the chain that
// starts at first, with a null next, because it becomes the tail.
void queuePutChain(TraceBufferQueue *queue, TraceBuffer *first, TraceBuffer *last) {
    if (first == nullptr) return;
    if (queue->tail != nullptr) {
        queue->tail->next = first;
    } else {
        queue->head = first;
    }
    queue->tail = last;
}

void queuePut(TraceBufferQueue *queue, TraceBuffer *chain) {
    if (chain == nullptr) return;
    TraceBuffer *last = chain;
    while (last->next != nullptr) last = last->next;
    queuePutChain(queue, chain, last);
}

// Detaches up to count buffers from the head as one null-terminated chain: asking for 3 from a
// queue of 2 returns both and leaves the queue empty.
TraceBuffer *queueGet(TraceBufferQueue *queue, jint count) {
    if (count < 1 || queue->head == nullptr) return nullptr;
    TraceBuffer *first = queue->head;
    TraceBuffer *last = first;
    for (jint taken = 1; taken < count && last->next != nullptr; ++taken) last = last->next;
    queue->head = last->next;
    // A tail left on a detached buffer would make the next put link behind it while head stays
    // null, losing what was put.
    if (queue->tail == last) queue->tail = nullptr;
    last->next = nullptr;
    return first;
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
