// Shared fixture and helpers of the trace tests: a fresh stand-in VM with the
// trace engine, the agent's trace slots bound to it and the queue monitor made.
#ifndef LUMIVANE_TRACE_TEST_SUPPORT_H
#define LUMIVANE_TRACE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "startup/startup.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_trace.h"
#include "fakevm.h"
#include "trace/trace.h"
#include "trace_state_support.h"

extern "C" {
JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_isTraceSubscriberAvailable(JNIEnv *, jclass);
JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(JNIEnv *,
                                                                                                               jobject,
                                                                                                               jlong,
                                                                                                               jint);
JNIEXPORT void JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_flushTraceBuffers(JNIEnv *,
                                                                                                            jobject);
JNIEXPORT jbyteArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceMetadata(JNIEnv *,
                                                                                                           jobject);
JNIEXPORT jbyteArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(JNIEnv *,
                                                                                                          jobject,
                                                                                                          jint);
JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_isVerboseGCSubscribtionAvailable(
    JNIEnv *, jobject);
JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_registerVerboseGCSubscriber(JNIEnv *,
                                                                                                            jobject,
                                                                                                            jstring);
JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_deregisterVerboseGCSubscriber(JNIEnv *,
                                                                                                              jobject);
}

namespace tracetest {

using Bytes = std::vector<unsigned char>;

inline jboolean isAvailable() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_isTraceSubscriberAvailable(fakevm::jni(),
                                                                                                     nullptr);
}
inline jboolean start(jlong totalBytes, jint bufferLength) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(
        fakevm::jni(), nullptr, totalBytes, bufferLength);
}
inline void flush() {
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_flushTraceBuffers(
        fakevm::jni(), nullptr);
}
inline jbyteArray metadataArray() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceMetadata(
        fakevm::jni(), nullptr);
}
inline jbyteArray drainArray(jint maxBytes) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(
        fakevm::jni(), nullptr, maxBytes);
}
// The drained bytes; fails the test when the drain answered null.
inline Bytes drain(jint maxBytes) {
    jbyteArray a = drainArray(maxBytes);
    EXPECT_NE(a, nullptr) << "drain answered null";
    if (a == nullptr) return {};
    Bytes b = fakevm::primitiveArrayBytes(a);
    fakevm::jni()->DeleteLocalRef(a);
    return b;
}

// A record as the Java half must see it, built byte by byte (big-endian).
inline Bytes bigEndian(uint64_t v, int width) {
    Bytes b;
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return b;
}
inline Bytes traceRecord(const Bytes &payload) {
    Bytes r{'L', 'V', 'T', 'B'};
    Bytes len = bigEndian(payload.size(), 8);
    r.insert(r.end(), len.begin(), len.end());
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}
inline Bytes droppedRecord(uint32_t count) {
    Bytes r{'L', 'V', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 4};
    Bytes c = bigEndian(count, 4);
    r.insert(r.end(), c.begin(), c.end());
    return r;
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// A payload of `length` bytes that differs for every seed.
inline Bytes payload(size_t length, unsigned seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = static_cast<unsigned char>(seed * 31u + i * 7u + (i >> 8));
    return b;
}
inline jvmtiError deliver(const Bytes &block) {
    return fakevm::trace::deliver(block.data(), static_cast<jlong>(block.size()));
}

inline int chainLength(const TraceBuffer *b) {
    int n = 0;
    for (; b != nullptr; b = b->next) ++n;
    return n;
}
inline int filledCount() { return chainLength(traceData.filledQueue.head); }
inline int freeCount() { return chainLength(traceData.freeQueue.head); }
// Payloads of the filled queue, oldest first.
inline std::vector<Bytes> filledRecords() {
    std::vector<Bytes> r;
    for (TraceBuffer *b = traceData.filledQueue.head; b != nullptr; b = b->next)
        r.emplace_back(b->data, b->data + b->size);
    return r;
}

// ---- where the subscriber copies -----------------------------------------
// Deliveries made through watchedDeliver are followed through the stand-in
// VM's raw monitor hook (install copyWatchHook with fakevm::setRawMonitorHook):
// at each of the delivery's passes through the queue monitor the buffer the
// subscriber takes (the free queue's head, else the filled queue's) is
// checked for the record being delivered. Absent at the first pass, complete
// at the second: the copy ran between them, without the monitor.
inline std::atomic<long> watchedCopies{0};  // deliveries seen copying
inline std::atomic<long> watchedCopiesUnderMonitor{0};
inline thread_local const Bytes *watchedRecord = nullptr;
inline thread_local const TraceBuffer *watchedBuffer = nullptr;
inline thread_local int watchedPass = 0;

inline bool holdsRecord(const TraceBuffer *b, const Bytes &record) {
    return b->size == static_cast<jlong>(record.size()) && std::memcmp(b->data, record.data(), record.size()) == 0;
}
inline void copyWatchHook(fakevm::MonitorOp op, jrawMonitorID monitor) {
    if (watchedRecord == nullptr || monitor != traceData.monitor) return;
    int pass = ++watchedPass;  // enter 1, exit 2, enter 3, exit 4
    if (pass == 1)
        watchedBuffer = traceData.freeQueue.head != nullptr ? traceData.freeQueue.head : traceData.filledQueue.head;
    if (watchedBuffer == nullptr || pass > 3) return;
    bool copied = holdsRecord(watchedBuffer, *watchedRecord);
    if (pass < 3 && copied) watchedCopiesUnderMonitor++;
    if (pass == 3) {
        if (op != fakevm::MON_ENTER || !copied) watchedCopiesUnderMonitor++;
        watchedCopies++;
    }
}
// deliver() with the record followed by copyWatchHook.
inline jvmtiError watchedDeliver(const Bytes &block) {
    Bytes record = traceRecord(block);
    watchedRecord = &record;
    watchedBuffer = nullptr;
    watchedPass = 0;
    jvmtiError rc = deliver(block);
    watchedRecord = nullptr;
    return rc;
}

// Gives back the buffers of a chain that is in no queue.
inline void freeChain(TraceBuffer *chain) {
    while (chain != nullptr) {
        TraceBuffer *next = chain->next;
        freeTraceBuffer(pti, chain);
        chain = next;
    }
}

// Fresh VM, trace engine installed, every trace slot bound, agent and trace
// globals at their load values; answers the creation of the queue monitor.
inline jvmtiError freshTraceVM() {
    fakevm::reset();
    fakevm::trace::install();
    resetAgentGlobalsForTest();
    resetTraceStateForTest();
    pti = fakevm::jvmti();
    bindTraceSlots();
    return initializeTraceUserData(pti, &traceData);
}

// A fresh trace VM (freshTraceVM) with the queue monitor created.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(freshTraceVM(), JVMTI_ERROR_NONE); }
    void TearDown() override {
        resetTraceStateForTest();
        resetAgentGlobalsForTest();
    }
    // Starts the stream with `buffers` pool buffers for blocks of `length` bytes.
    void startPool(int buffers, jint length) {
        ASSERT_TRUE(start(static_cast<jlong>(buffers) * (length + 12), length));
        ASSERT_EQ(freeCount(), buffers);
    }
};

}  // namespace tracetest

#endif
