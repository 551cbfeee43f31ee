// Trace delivery throughput: VM threads handing blocks to the subscriber
// while a drain thread keeps taking them, beside a plain memcpy of the same
// blocks into a ring of the same footprint, measured in the same run.
// Counters: deliveries/s, GB/s, vs_memcpy (delivery rate / memcpy rate for the
// same threads, block and footprint), vs_1thread (rate / one-thread rate) and
// drained (share of the deliveries that the drain took intact). Arguments:
// threads, block bytes, pool bytes, drain mode (see deliveryConfigurations).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/globals.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_trace.h"
#include "fakevm.h"
#include "trace/trace.h"
#include "trace_state_support.h"

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(JNIEnv *,
                                                                                                               jobject,
                                                                                                               jlong,
                                                                                                               jint);
extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(JNIEnv *,
                                                                                                          jobject,
                                                                                                          jint);

namespace {

constexpr jlong kInCachePool = 2ll << 20;       // inside the L3 of the test machine (32 MiB)
constexpr jlong kOutOfCachePool = 256ll << 20;  // eight times it
constexpr jlong kBatchBytes = 4ll << 20;        // per thread per iteration
constexpr jint kDrainBytes = 1 << 20;           // maxBytes of one drain

// A raw monitor as a VM implements one for short critical sections: spin
// briefly, then yield. The stand-in's own monitors are built for checking,
// not speed.
struct SpinMonitor {
    std::atomic<bool> held{false};
};
SpinMonitor benchMonitor;
jvmtiInterface_1_ benchTable;
_jvmtiEnv benchEnv;
jvmtiError JNICALL benchEnter(jvmtiEnv *, jrawMonitorID id) {
    SpinMonitor *m = reinterpret_cast<SpinMonitor *>(id);
    for (int spins = 0;; ++spins) {
        if (!m->held.load(std::memory_order_relaxed) && !m->held.exchange(true, std::memory_order_acquire))
            return JVMTI_ERROR_NONE;
        if (spins < 2000) {
            __builtin_ia32_pause();
        } else {
            std::this_thread::yield();
        }
    }
}
jvmtiError JNICALL benchExit(jvmtiEnv *, jrawMonitorID id) {
    reinterpret_cast<SpinMonitor *>(id)->held.store(false, std::memory_order_release);
    return JVMTI_ERROR_NONE;
}

// The drain's Java side as a VM gives it: one array per drain, filled by
// memcpy. The stand-in's arrays are built for checking, not speed.
struct BenchArray {
    std::vector<unsigned char> bytes;
    jsize length = 0;
};
BenchArray drainArray;  // used by the one drain thread only
// Drain mode 2 takes the records but skips reading their payloads: it shows
// what the handing over of the data between cores costs.
std::atomic<bool> drainReadsPayload{true};
JNINativeInterface_ benchJniTable;
JNIEnv_ benchJni;
jbyteArray JNICALL benchNewByteArray(JNIEnv *, jsize length) {
    if (drainArray.bytes.size() < size_t(length)) drainArray.bytes.resize(size_t(length));
    drainArray.length = length;
    return reinterpret_cast<jbyteArray>(&drainArray);
}
void JNICALL benchSetByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize len, const jbyte *buf) {
    if (!drainReadsPayload.load(std::memory_order_relaxed) && len != 16) return;
    std::memcpy(reinterpret_cast<BenchArray *>(a)->bytes.data() + start, buf, size_t(len));
}
jboolean JNICALL benchExceptionCheck(JNIEnv *) { return JNI_FALSE; }

// N worker threads that each run `work(threadIndex)` once per generation.
struct Workers {
    std::vector<std::thread> threads;
    std::atomic<long> generation{0};
    std::atomic<int> pending{0};
    std::atomic<bool> stop{false};

    template <typename F> void start(int n, F work) {
        for (int t = 0; t < n; ++t) {
            threads.emplace_back([this, t, work] {
                long seen = 0;
                for (;;) {
                    long g;
                    while ((g = generation.load(std::memory_order_acquire)) == seen) {
                        if (stop.load(std::memory_order_relaxed)) return;
                        std::this_thread::yield();
                    }
                    seen = g;
                    work(t);
                    pending.fetch_sub(1, std::memory_order_acq_rel);
                }
            });
        }
    }
    void runOnce(int n) {
        pending.store(n, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_acq_rel);
        while (pending.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }
    void finish() {
        stop = true;
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
};

using Key = std::tuple<int, jint, jlong, int>;  // threads, block bytes, pool bytes, drain
std::map<Key, double> memcpyRate;
std::map<Key, double> deliveryRate;

void touch(unsigned char *p, size_t n) { std::memset(p, 0x5a, n); }

void setCounters(benchmark::State &state, long blocksPerIteration, jint block) {
    double items = double(state.iterations()) * double(blocksPerIteration);
    state.SetItemsProcessed(int64_t(items));
    state.counters["deliveries/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
    state.counters["GB/s"] = benchmark::Counter(items * block / 1e9, benchmark::Counter::kIsRate);
}

struct Args {
    int threads;
    jint block;
    jlong pool;
    int drain;
    long perThread;
};
Args argsOf(const benchmark::State &state) {
    Args a{int(state.range(0)), jint(state.range(1)), state.range(2), int(state.range(3)), 0};
    a.perThread = kBatchBytes / a.block;
    return a;
}

void BM_Memcpy(benchmark::State &state) {
    const Args a = argsOf(state);
    const long slots = std::max<long>(1, (a.pool / (a.block + 12)) / a.threads);
    std::vector<std::vector<unsigned char>> src(a.threads, std::vector<unsigned char>(size_t(a.block), 1));
    std::vector<std::vector<unsigned char>> ring(a.threads, std::vector<unsigned char>(size_t(slots) * (a.block + 12)));
    for (auto &r : ring) touch(r.data(), r.size());
    std::vector<long> cursor(a.threads, 0);
    Workers w;
    w.start(a.threads, [&](int t) {
        unsigned char *base = ring[t].data();
        for (long i = 0; i < a.perThread; ++i) {
            long slot = cursor[t]++ % slots;
            std::memcpy(base + slot * (a.block + 12) + 12, src[t].data(), size_t(a.block));
        }
        benchmark::ClobberMemory();
    });
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) w.runOnce(a.threads);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    w.finish();
    setCounters(state, a.perThread * a.threads, a.block);
    memcpyRate[Key(a.threads, a.block, a.pool, 1)] = double(state.iterations()) * a.perThread * a.threads / seconds;
}

void BM_Deliver(benchmark::State &state) {
    const Args a = argsOf(state);
    fakevm::reset();
    fakevm::trace::install();
    resetAgentGlobalsForTest();
    resetTraceStateForTest();
    bindTraceSlots();
    benchTable = *fakevm::jvmtiTable();
    benchTable.RawMonitorEnter = benchEnter;
    benchTable.RawMonitorExit = benchExit;
    benchEnv.functions = &benchTable;
    benchJniTable = *fakevm::jniTable();
    benchJniTable.NewByteArray = benchNewByteArray;
    benchJniTable.SetByteArrayRegion = benchSetByteArrayRegion;
    benchJniTable.ExceptionCheck = benchExceptionCheck;
    benchJni.functions = &benchJniTable;
    pti = &benchEnv;
    traceData.monitor = reinterpret_cast<jrawMonitorID>(&benchMonitor);
    if (!Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(
            &benchJni, nullptr, a.pool, a.block)) {
        state.SkipWithError("start failed");
        return;
    }
    for (TraceBuffer *b = traceData.freeQueue.head; b; b = b->next) touch(b->data, size_t(b->size));

    std::vector<std::vector<unsigned char>> src(a.threads, std::vector<unsigned char>(size_t(a.block), 1));
    std::atomic<bool> draining{a.drain != 0};
    drainReadsPayload = a.drain != 2;
    long drainedRecords = 0;
    std::thread drainer([&] {
        while (draining.load(std::memory_order_relaxed)) {
            jbyteArray arr =
                Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(
                    &benchJni, nullptr, kDrainBytes);
            if (arr == nullptr) continue;
            jsize length = drainArray.length;
            if (length >= 16 && std::memcmp(drainArray.bytes.data(), "LVDB", 4) == 0) length -= 16;
            drainedRecords += length / (a.block + 12);
            // Polls as a Java half does: at once while there is a backlog,
            // else after a short pause, so drains take batches of records.
            if (length < kDrainBytes / 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    Workers w;
    w.start(a.threads, [&](int t) {
        unsigned char *data = src[t].data();
        for (long i = 0; i < a.perThread; ++i) traceSubscriber(&benchEnv, data, a.block, &traceData);
    });
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) w.runOnce(a.threads);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    w.finish();
    draining = false;
    drainer.join();

    setCounters(state, a.perThread * a.threads, a.block);
    const double deliveries = double(state.iterations()) * a.perThread * a.threads;
    const double rate = deliveries / seconds;
    Key key(a.threads, a.block, a.pool, a.drain);
    deliveryRate[key] = rate;
    Key baseline(a.threads, a.block, a.pool, 1);
    if (memcpyRate.count(baseline)) state.counters["vs_memcpy"] = rate / memcpyRate[baseline];
    Key one(1, a.block, a.pool, a.drain);
    if (deliveryRate.count(one)) state.counters["vs_1thread"] = rate / deliveryRate[one];
    state.counters["drained"] = double(drainedRecords) / deliveries;

    // Give the pool back so the next configuration starts from nothing.
    for (TraceBufferQueue *q : {&traceData.freeQueue, &traceData.filledQueue}) {
        TraceBuffer *b = queueGet(q, 0x7fffffff);
        while (b != nullptr) {
            TraceBuffer *next = b->next;
            freeTraceBuffer(&benchEnv, b);
            b = next;
        }
    }
    resetTraceStateForTest();
    resetAgentGlobalsForTest();
}

void memcpyConfigurations(benchmark::internal::Benchmark *b) {
    for (jlong pool : {kInCachePool, kOutOfCachePool})
        for (jint block : {4 << 10, 64 << 10})
            for (int threads : {1, 2, 4, 8}) b->Args({threads, block, pool, 1});
}
// drain 1: a drain thread keeping up. For comparison, one thread with
// drain 0: no drain at all (past the pool's size every delivery overwrites
// the oldest record), and drain 2: a drain that takes the records without
// reading their payloads.
void deliveryConfigurations(benchmark::internal::Benchmark *b) {
    memcpyConfigurations(b);
    for (int drain : {0, 2})
        for (jlong pool : {kInCachePool, kOutOfCachePool})
            for (jint block : {4 << 10, 64 << 10}) b->Args({1, block, pool, drain});
}

}  // namespace

// Each memcpy baseline runs before the delivery figure that refers to it.
BENCHMARK(BM_Memcpy)
    ->Apply(memcpyConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain"});
BENCHMARK(BM_Deliver)
    ->Apply(deliveryConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain"});

BENCHMARK_MAIN();
