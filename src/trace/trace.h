// Trace data stream: the fixed pool of trace buffers circulating between a
// free and a filled queue, the subscriber the VM calls with each trace
// buffer, the natives that start, flush and drain the stream, and the
// verbose GC capture to a file.
#ifndef LUMIVANE_TRACE_H
#define LUMIVANE_TRACE_H

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdio>

// One pool buffer: `size` bytes of memory at `data` (the wrapped buffer
// length, VM trace buffer length + 12), linked into a chain or queue by `next`.
struct TraceBuffer {
    jlong size;
    unsigned char *data;
    TraceBuffer *next;
};

// Every kTraceQueueMarkSpacing-th buffer to enter a queue is marked with its
// place in the queue's history, in a ring of kTraceQueueMarks slots, so that
// a drain that is behind finds the end of its batch from the nearest mark
// instead of walking the batch while it holds the monitor.
constexpr int kTraceQueueMarkSpacing = 16;
constexpr int kTraceQueueMarks = 64;

// First-in first-out queue of buffers; both null when empty. `length` counts
// the buffers that the queue operations below moved in and out, so that a
// drain can take a whole queue without walking it (queueTakeUpTo); `removed`
// counts those that ever left its head, so the buffer that entered n-th is at
// n - removed from the head while it is queued. A mark holds a buffer and
// the place it entered at (a multiple of the spacing); null when unused. One
// mark's two fields share a cache line: the subscriber writes both.
struct TraceQueueMark {
    TraceBuffer *buffer;
    jlong place;
};
struct TraceBufferQueue {
    TraceBuffer *head;
    TraceBuffer *tail;
    jlong length = 0;
    jlong removed = 0;
    TraceQueueMark marks[kTraceQueueMarks] = {};
};

// The pool's shared state; the agent has exactly one, `traceData`, which the
// VM also receives as the trace subscriber's user data. `monitor` guards both
// queues and `droppedCount`.
struct TraceUserData {
    TraceBufferQueue filledQueue;
    TraceBufferQueue freeQueue;
    jint droppedCount;  // deliveries that lost data since the last drain
    jint bufferSize;    // VM trace buffer length given to the start call; 0 before
    jrawMonitorID monitor;
};

extern TraceUserData traceData;

// Bytes of a record header: 4 of magic and 8 of length.
constexpr jlong kTraceRecordHeader = 12;
// Longest Java byte array a drain builds (the VM's array limit, with margin).
constexpr jlong kMaxDrainArrayLength = 0x7fffffff - 8;

// Set by the first start call (trace/trace_start.cpp) right after its
// attempt to create the pool; later calls only answer.
extern std::atomic<int> initialisedTraceBuffers;

// ---- pool and queue (trace/trace_queue.cpp, trace/trace_pool.cpp) ----------
// Creates the queue monitor and empties `userData`; on failure writes a
// message and changes nothing else. Returns the CreateRawMonitor answer.
jvmtiError initializeTraceUserData(jvmtiEnv *env, TraceUserData *userData);
// Appends a whole chain (may be null) at the tail. Caller holds the monitor.
void queuePut(TraceBufferQueue *queue, TraceBuffer *chain);
// queuePut for a chain whose last buffer the caller already knows: constant
// time when the caller also gives the chain's `count` of buffers, so the
// monitor is not held for a walk (without it the chain is counted). Null
// `first` changes nothing.
void queuePutChain(TraceBufferQueue *queue, TraceBuffer *first, TraceBuffer *last, jlong count = -1);
// Detaches up to `count` buffers from the head as one chain, oldest first;
// null when count < 1 or the queue is empty. Caller holds the monitor.
TraceBuffer *queueGet(TraceBufferQueue *queue, jint count);
// queueGet for a drain: when the queue holds no more than `count` buffers
// (by its length) the whole queue is detached in constant time, else the
// oldest `count` are detached walking fewer than kTraceQueueMarkSpacing
// buffers from the nearest mark (all of them when the mark is gone). Sets
// *last to the chain's last buffer and, when given, *taken to its length.
TraceBuffer *queueTakeUpTo(TraceBufferQueue *queue, jint count, TraceBuffer **last, jlong *taken = nullptr);
// queueGet of one buffer that leaves the buffer's `next` as it was: the
// caller, which alone holds the buffer from then on, clears it after leaving
// the monitor, so the monitor is not held while the buffer's wrapper is
// fetched for writing. Null when the queue is empty.
TraceBuffer *queuePopHead(TraceBufferQueue *queue);
// One buffer of `size` bytes (memory not cleared), or null.
TraceBuffer *allocateTraceBuffer(jvmtiEnv *env, jlong size);
// The pool for VM trace buffers of `bufferLength` bytes within `totalBytes`
// of buffer memory (at least one buffer); null when none could be made.
TraceBuffer *allocateTraceBuffers(jvmtiEnv *env, jlong totalBytes, jint bufferLength);
// Gives back one buffer that is in no queue (null does nothing).
void freeTraceBuffer(jvmtiEnv *env, TraceBuffer *buffer);
// 64-bit value in network byte order.
jlong htonjl(jlong value);
// The queue monitor, entered and exited by every user of the queues through
// this one pair. Each answers false after writing "<who> unable to enter raw
// monitor<purpose>." (or "exit"); entering asks nothing of the VM when the
// monitor was never created.
bool lockTraceQueues(jvmtiEnv *env, jrawMonitorID monitor, const char *who, const char *purpose);
bool unlockTraceQueues(jvmtiEnv *env, jrawMonitorID monitor, const char *who, const char *purpose);

// ---- subscriber (trace/trace_subscriber.cpp) -------------------------------
// Called by the VM with one trace buffer; always answers JVMTI_ERROR_NONE.
jvmtiError JNICALL traceSubscriber(jvmtiEnv *env, void *buffer, jlong length, void *userData);

// ---- verbose GC capture (trace/verbose_gc.cpp) ------------------------------
// The open output file (null when no capture is open); read by the VM's
// threads without a lock, hence atomic.
extern std::atomic<FILE *> vgcFile;
// The VM's handle of the open subscription (null when none).
extern void *vgcsubscriptionID;

// Called by the VM with `length` bytes of verbose GC output; appends them to
// the open file. Always answers JVMTI_ERROR_NONE.
jvmtiError JNICALL verboseGCSubscriber(jvmtiEnv *env, void *buffer, jlong length, void *userData);
// Alarm callback handed to the VM; does nothing.
jvmtiError JNICALL verboseGCAlarm(void *a, void *b, void *c);

#endif
