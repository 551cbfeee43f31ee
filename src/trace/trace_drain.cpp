// getTraceBuffers: hands the queued trace records to the Java half in one
// byte array, preceded by a dropped-buffers record when data was lost since
// the previous drain. The monitor is held only to move chains and to take the
// drop count; the copy into the array runs outside it.
#include "trace/trace.h"

#include <arpa/inet.h>

#include <cstring>

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"

namespace {

constexpr jlong kDroppedRecordLength = 16;

jint saturatingAdd(jint a, jlong b) {
    jlong sum = static_cast<jlong>(a) + b;
    return sum > 0x7fffffff ? 0x7fffffff : static_cast<jint>(sum);
}

// How many records one drain takes: maxBytes / bufferSize + 1, capped so the
// whole answer fits in one Java array.
jint recordsToTake(jint maxBytes, jint bufferSize, jint dropCount) {
    if (bufferSize == 0) return 0;
    jlong wanted = static_cast<jlong>(maxBytes) / bufferSize + 1;
    jlong wrapped = static_cast<jlong>(bufferSize) + kTraceRecordHeader;
    jlong room = kMaxDrainArrayLength - (dropCount > 0 ? kDroppedRecordLength : 0);
    jlong fit = wrapped > 0 ? room / wrapped : 0;
    if (wanted > fit) wanted = fit;
    return wanted < 1 ? 0 : static_cast<jint>(wanted);
}

void firstConnection() {
    if (!countDroppedBuffers || firstConnectionMade.load() != 0) return;
    __atomic_store_n(&buffersDroppedBeforeFirstConnection, __atomic_load_n(&buffersDropped, __ATOMIC_RELAXED),
                     __ATOMIC_RELAXED);
    firstConnectionMade.store(1);
}

// Copies the dropped-buffers record (when dropCount > 0) into `array` at
// index 0; answers the index where the records start.
jsize copyDroppedRecord(JNIEnv *jni, jbyteArray array, jint dropCount) {
    if (dropCount <= 0) return 0;
    unsigned char record[kDroppedRecordLength];
    jlong payloadLength = htonjl(4);
    uint32_t dropped = htonl(static_cast<uint32_t>(dropCount));
    std::memcpy(record, "LVDB", 4);
    std::memcpy(record + 4, &payloadLength, sizeof payloadLength);
    std::memcpy(record + 12, &dropped, sizeof dropped);
    jni->SetByteArrayRegion(array, 0, static_cast<jsize>(kDroppedRecordLength),
                            reinterpret_cast<const jbyte *>(record));
    reportJavaException(jni, "getTraceBuffers exception caught while writing dropped buffers message.");
    return static_cast<jsize>(kDroppedRecordLength);
}

const char kGetBuffers[] = " to get buffers";
const char kQueueBuffers[] = " to queue buffers";

// Copied buffers go back to the free queue in parts of about this many bytes
// while the rest are still being copied: a drain of a large batch would
// otherwise keep much of a small pool out of circulation for its whole copy,
// and the deliveries meanwhile overwrite records they could have kept.
constexpr jlong kReturnEveryBytes = jlong(512) << 10;

// Puts a chain of `count` buffers that this drain holds back on the free
// queue; when the monitor cannot be entered they leave circulation.
void returnToFreeQueue(TraceBuffer *first, TraceBuffer *last, jlong count) {
    jrawMonitorID monitor = traceData.monitor;
    if (!lockTraceQueues(pti, monitor, "getTraceBuffers", kQueueBuffers)) return;
    queuePutChain(&traceData.freeQueue, first, last, count);
    unlockTraceQueues(pti, monitor, "getTraceBuffers", kQueueBuffers);
}

// Copies the taken records into `array` from `index` on, giving the copied
// buffers back in parts as it goes; answers the chain not yet given back
// (its buffers and count in *taken and *takenCount, its end unchanged).
void copyRecords(JNIEnv *jni, jbyteArray array, jsize index, TraceBuffer **taken, jlong *takenCount) {
    jlong copiedBytes = 0;
    jlong copiedCount = 0;
    for (TraceBuffer *b = *taken; b != nullptr;) {
        jni->SetByteArrayRegion(array, index, static_cast<jsize>(b->size), reinterpret_cast<const jbyte *>(b->data));
        if (reportJavaException(jni, "getTraceBuffers exception caught while copying buffers.")) return;
        index += static_cast<jsize>(b->size);
        copiedBytes += b->size;
        copiedCount++;
        TraceBuffer *next = b->next;
        if (copiedBytes >= kReturnEveryBytes && next != nullptr) {
            // The chain's end, lastTaken, stays with the part still held.
            b->next = nullptr;
            returnToFreeQueue(*taken, b, copiedCount);
            *taken = next;
            *takenCount -= copiedCount;
            copiedBytes = 0;
            copiedCount = 0;
        }
        b = next;
    }
}

}  // namespace

extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(
    JNIEnv *jni, jobject, jint maxBytes) {
    TraceBuffer *taken = nullptr;
    TraceBuffer *lastTaken = nullptr;
    jint dropCount = 0;
    jlong takenCount = 0;
    jint bufferSize = 0;
    jlong arrayLength = 0;
    jbyteArray array = nullptr;
    jrawMonitorID monitor = traceData.monitor;

    firstConnection();

    if (lockTraceQueues(pti, monitor, "getTraceBuffers", kGetBuffers)) {
        dropCount = traceData.droppedCount;
        bufferSize = __atomic_load_n(&traceData.bufferSize, __ATOMIC_RELAXED);
        jint count = recordsToTake(maxBytes, bufferSize, dropCount);
        taken = queueTakeUpTo(&traceData.filledQueue, count, &lastTaken, &takenCount);
        traceData.droppedCount = 0;
        unlockTraceQueues(pti, monitor, "getTraceBuffers", kGetBuffers);
    }

    // Every pool buffer is bufferSize + 12 bytes long (the start call made
    // them so), so the length needs no walk along the taken chain, each
    // link of which another core wrote last.
    arrayLength =
        (dropCount > 0 ? kDroppedRecordLength : 0) + takenCount * (static_cast<jlong>(bufferSize) + kTraceRecordHeader);

    // recordsToTake keeps the length within one array.
    array = arrayLength <= kMaxDrainArrayLength ? jni->NewByteArray(static_cast<jsize>(arrayLength)) : nullptr;
    if (array != nullptr) copyRecords(jni, array, copyDroppedRecord(jni, array, dropCount), &taken, &takenCount);

    if (lockTraceQueues(pti, monitor, "getTraceBuffers", kQueueBuffers)) {
        queuePutChain(&traceData.freeQueue, taken, lastTaken, takenCount);
        // Without an array the records are given up; the next drain's
        // dropped-buffers record reports them with the drops taken here.
        if (array == nullptr) {
            traceData.droppedCount = saturatingAdd(traceData.droppedCount, static_cast<jlong>(dropCount) + takenCount);
        }
        unlockTraceQueues(pti, monitor, "getTraceBuffers", kQueueBuffers);
    }
    return array;
}
