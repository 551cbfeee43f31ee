// Trace delivery throughput: VM threads handing blocks to the subscriber
// while a drain thread keeps taking them, beside a plain memcpy of the same
// blocks into a ring of the same size, measured in the same run. Counters:
// deliveries/s, GB/s, vs_memcpy (delivery rate / memcpy rate, same threads,
// block and footprint) and vs_1thread (rate / the one-thread rate).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/agent.h"
#include "fake_trace.h"
#include "fakevm.h"
#include "trace/trace.h"

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(JNIEnv *, jobject, jlong, jint);
extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(JNIEnv *, jobject, jint);

namespace {

constexpr jlong kInCachePool = 2ll << 20;      // well inside the 32 MiB L3 of the test machine
constexpr jlong kOutOfCachePool = 256ll << 20;  // eight times it
constexpr jlong kBatchBytes = 4ll << 20;        // per thread per iteration

// A raw monitor as a VM implements one: a plain futex-based mutex. The
// stand-in's own monitors are built for checking, not speed.
std::mutex benchMonitor;
jvmtiInterface_1_ benchTable;
_jvmtiEnv benchEnv;
jvmtiError JNICALL benchEnter(jvmtiEnv *, jrawMonitorID m) {
    reinterpret_cast<std::mutex *>(m)->lock();
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL benchExit(jvmtiEnv *, jrawMonitorID m) {
    reinterpret_cast<std::mutex *>(m)->unlock();
    return JVMTI_ERROR_NONE;
}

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
        while (pending.load(std::memory_order_acquire) != 0) {
        }
    }
    void finish() {
        stop = true;
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
};

using Key = std::tuple<int, jint, jlong>;  // threads, block bytes, pool bytes
std::map<Key, double> memcpyRate;
std::map<Key, double> deliveryRate;

void touch(unsigned char *p, size_t n) { std::memset(p, 0x5a, n); }

void setCounters(benchmark::State &state, long blocksPerIteration, jint block) {
    double items = double(state.iterations()) * double(blocksPerIteration);
    state.SetItemsProcessed(int64_t(items));
    state.SetBytesProcessed(int64_t(items * block));
    state.counters["deliveries/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
    state.counters["GB/s"] = benchmark::Counter(items * block / 1e9, benchmark::Counter::kIsRate);
}

// Rate of the run just measured (items per second of real time).
double rateOf(benchmark::State &state, long blocksPerIteration, double seconds) {
    return double(state.iterations()) * double(blocksPerIteration) / seconds;
}

void BM_Memcpy(benchmark::State &state) {
    const int threads = int(state.range(0));
    const jint block = jint(state.range(1));
    const jlong pool = state.range(2);
    const long perThread = kBatchBytes / block;
    const long slots = std::max<long>(1, (pool / (block + 12)) / threads);
    std::vector<std::vector<unsigned char>> src(threads, std::vector<unsigned char>(block, 1));
    std::vector<std::vector<unsigned char>> ring(threads, std::vector<unsigned char>(size_t(slots) * (block + 12)));
    for (auto &r : ring) touch(r.data(), r.size());
    std::vector<long> cursor(threads, 0);
    Workers w;
    w.start(threads, [&](int t) {
        unsigned char *base = ring[t].data();
        for (long i = 0; i < perThread; ++i) {
            long slot = cursor[t]++ % slots;
            std::memcpy(base + slot * (block + 12) + 12, src[t].data(), size_t(block));
        }
        benchmark::ClobberMemory();
    });
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) w.runOnce(threads);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    w.finish();
    setCounters(state, perThread * threads, block);
    memcpyRate[Key(threads, block, pool)] = rateOf(state, perThread * threads, seconds);
}

void BM_Deliver(benchmark::State &state) {
    const int threads = int(state.range(0));
    const jint block = jint(state.range(1));
    const jlong pool = state.range(2);
    const long perThread = kBatchBytes / block;

    fakevm::reset();
    fakevm::trace::install();
    resetAgentGlobalsForTest();
    resetTraceStateForTest();
    fakevm::trace::bindAgentSlots();
    benchTable = *fakevm::jvmtiTable();
    benchTable.RawMonitorEnter = benchEnter;
    benchTable.RawMonitorExit = benchExit;
    benchEnv.functions = &benchTable;
    pti = &benchEnv;
    traceData.monitor = reinterpret_cast<jrawMonitorID>(&benchMonitor);
    if (!Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_startTraceSubscriber(
            fakevm::jni(), nullptr, pool, block)) {
        state.SkipWithError("start failed");
        return;
    }
    for (TraceBuffer *b = traceData.freeQueue.head; b; b = b->next) touch(b->data, size_t(b->size));

    std::vector<std::vector<unsigned char>> src(threads, std::vector<unsigned char>(block, 1));
    std::atomic<bool> draining{true};
    std::atomic<long> drained{0};
    std::thread drainer([&] {
        JNIEnv *jni = fakevm::jni();
        while (draining.load(std::memory_order_relaxed)) {
            jbyteArray a =
                Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(
                    jni, nullptr, 16 * block);
            if (a != nullptr) {
                drained += fakevm::arrayLength(a);
                jni->DeleteLocalRef(a);
            }
        }
    });
    Workers w;
    w.start(threads, [&](int t) {
        unsigned char *data = src[t].data();
        for (long i = 0; i < perThread; ++i) traceSubscriber(&benchEnv, data, block, &traceData);
    });
    const jint droppedBefore = traceData.droppedCount;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) w.runOnce(threads);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    w.finish();
    draining = false;
    drainer.join();
    (void)droppedBefore;

    setCounters(state, perThread * threads, block);
    Key key(threads, block, pool);
    double rate = rateOf(state, perThread * threads, seconds);
    deliveryRate[key] = rate;
    if (memcpyRate.count(key)) state.counters["vs_memcpy"] = rate / memcpyRate[key];
    Key one(1, block, pool);
    if (deliveryRate.count(one)) state.counters["vs_1thread"] = rate / deliveryRate[one];
    state.counters["drained_GB"] = double(drained.load()) / 1e9;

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

void configurations(benchmark::internal::Benchmark *b) {
    for (jlong pool : {kInCachePool, kOutOfCachePool})
        for (jint block : {4 << 10, 64 << 10})
            for (int threads : {1, 2, 4, 8}) b->Args({threads, block, pool});
}

}  // namespace

// Each memcpy baseline runs before the delivery figure that refers to it.
BENCHMARK(BM_Memcpy)->Apply(configurations)->UseRealTime()->MinTime(0.3)->ArgNames({"threads", "block", "pool"});
BENCHMARK(BM_Deliver)->Apply(configurations)->UseRealTime()->MinTime(0.3)->ArgNames({"threads", "block", "pool"});

BENCHMARK_MAIN();
