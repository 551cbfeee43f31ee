// Trace delivery throughput: VM threads handing blocks to the subscriber
// while drain threads keep taking them, beside baselines measured in the same
// run on the same blocks and footprint:
// - BM_Memcpy: the delivering threads' copy alone, into a ring;
// - BM_HandOff: the two-thread hand-off bound, one thread copying each block
//   into a ring slot and one copying it out into a drain array, the slots
//   passed through a lock-free ring (the producer waits when it is full);
// - BM_DrainCopy: the drainers' own copy bound, the same drain threads taking
//   drain-sized batches of records from memory into their arrays, no agent;
// - BM_DrainCopyBusy: the same while `threads` other threads copy blocks
//   into rings of the pool's footprint as fast as they can, which is what
//   delivering threads that outpace the drains do to the memory system;
// - BM_MonitorFloor: the delivering threads' two passes through the monitor
//   per block (one shared cache line touched in each) with the block's copy
//   between them, no queue and no drain: the most deliveries per second that
//   a subscriber entering the monitor twice can accept.
// Counters of BM_Deliver: deliveries/s and GB/s (accepted: blocks the
// subscriber took), delivered_GB/s (payload the drains handed over),
// drained (delivered / accepted), dropped (deliveries that lost data, as the
// drains' dropped-buffers records count them, / accepted), vs_memcpy,
// vs_handoff (one thread, one drainer: delivered rate / hand-off bound),
// vs_drain_copy (delivered rate / the drainers' copy bound), vs_busy_drain_copy
// (delivered rate / that bound beside busy writers), vs_monitor_floor
// (delivered rate / the monitor floor) and vs_1thread.
// Arguments: threads, block bytes, pool bytes, drain mode (see
// deliveryConfigurations), drain threads.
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
thread_local BenchArray drainArray;  // each drain thread's own
// Drain mode 2 takes the records but skips reading their payloads: it shows
// what the handing over of the data between cores costs.
std::atomic<bool> drainReadsPayload{true};
JNINativeInterface_ benchJniTable;
JNIEnv_ benchJni;
jbyteArray JNICALL benchNewByteArray(JNIEnv *, jsize length) {
    if (drainArray.bytes.size() < size_t(length)) drainArray.bytes.resize(size_t(length));
    drainArray.length = length;
    // A drain that skips the payloads must not find an earlier drain's
    // dropped-buffers record where its own first record would be.
    if (length > 0) drainArray.bytes[0] = 0;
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
    // Runs `n` workers once per benchmark iteration, then ends them; answers
    // the seconds the iterations took.
    double timeRounds(benchmark::State &state, int n) {
        auto begin = std::chrono::steady_clock::now();
        for (auto _ : state) runOnce(n);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        finish();
        return seconds;
    }
};

using Key = std::tuple<int, jint, jlong, int, int>;  // threads, block bytes, pool bytes, drain, drainers
std::map<Key, double> memcpyRate;
std::map<Key, double> handOffRate;
std::map<Key, double> drainCopyRate;  // records/s
std::map<Key, double> busyDrainCopyRate;
std::map<Key, double> monitorFloorRate;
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
    int drainers;
    long perThread;
    jlong wrapped() const { return jlong(block) + 12; }
    // Records one drain takes: kDrainBytes / block + 1, as getTraceBuffers counts.
    long perDrain() const { return long(kDrainBytes / block) + 1; }
};
Args argsOf(const benchmark::State &state) {
    Args a{int(state.range(0)), jint(state.range(1)), state.range(2), int(state.range(3)), int(state.range(4)), 0};
    a.perThread = kBatchBytes / a.block;
    return a;
}
Key keyOf(const Args &a) { return Key(a.threads, a.block, a.pool, a.drain, a.drainers); }

// A drain thread's poll as a Java half does it: at once while there is a
// backlog, else after a short pause, so drains take batches of records.
void pauseUnlessBacklog(jlong drainedBytes) {
    if (drainedBytes < kDrainBytes / 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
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
    double seconds = w.timeRounds(state, a.threads);
    setCounters(state, a.perThread * a.threads, a.block);
    memcpyRate[keyOf(a)] = double(state.iterations()) * a.perThread * a.threads / seconds;
}

// One thread writes each record (header and payload) into the next slot of a
// ring of the pool's footprint; one drain thread copies batches of a drain's
// size out into its array, polling as the agent's drainer does. The slots
// change hands through two counters, each written by one side only.
void BM_HandOff(benchmark::State &state) {
    const Args a = argsOf(state);
    const long slots = std::max<long>(2, long(a.pool / a.wrapped()));
    std::vector<unsigned char> ring(size_t(slots * a.wrapped()));
    touch(ring.data(), ring.size());
    std::vector<unsigned char> src(size_t(a.block), 1);
    alignas(64) std::atomic<long> produced{0};
    alignas(64) std::atomic<long> consumed{0};
    alignas(64) std::atomic<bool> draining{true};
    std::thread drainer([&] {
        std::vector<unsigned char> array(size_t(a.perDrain() * a.wrapped()));
        touch(array.data(), array.size());
        long at = 0;
        while (draining.load(std::memory_order_relaxed)) {
            long take = std::min(produced.load(std::memory_order_acquire) - at, a.perDrain());
            for (long i = 0; i < take; ++i)
                std::memcpy(array.data() + i * a.wrapped(), ring.data() + ((at + i) % slots) * a.wrapped(),
                            size_t(a.wrapped()));
            benchmark::ClobberMemory();
            at += take;
            consumed.store(at, std::memory_order_release);
            pauseUnlessBacklog(take * a.block);
        }
    });
    const unsigned char header[12] = {'L', 'V', 'T', 'B'};
    long next = 0;
    Workers w;
    w.start(1, [&](int) {
        for (long i = 0; i < a.perThread; ++i, ++next) {
            while (next - consumed.load(std::memory_order_acquire) >= slots) __builtin_ia32_pause();
            unsigned char *slot = ring.data() + (next % slots) * a.wrapped();
            std::memcpy(slot, header, sizeof header);
            std::memcpy(slot + 12, src.data(), size_t(a.block));
            produced.store(next + 1, std::memory_order_release);
        }
    });
    double seconds = w.timeRounds(state, 1);
    draining = false;
    drainer.join();
    setCounters(state, a.perThread, a.block);
    handOffRate[keyOf(a)] = double(state.iterations()) * a.perThread / seconds;
}

// The drain threads alone: each copies drain-sized batches of records, one
// region copy per record as getTraceBuffers makes them, from a ring of the
// pool's footprint written beforehand into its own array. With `busy`, the
// `threads` delivering threads meanwhile copy blocks into rings of their own.
void drainCopy(benchmark::State &state, bool busy) {
    const Args a = argsOf(state);
    const long slots = std::max<long>(1, long(a.pool / a.wrapped()));
    std::vector<unsigned char> ring(size_t(slots * a.wrapped()));
    touch(ring.data(), ring.size());
    const long drainsPerIteration = std::max<long>(1, kBatchBytes / kDrainBytes);
    std::vector<long> cursor(size_t(a.drainers), 0);
    for (int d = 0; d < a.drainers; ++d) cursor[size_t(d)] = d * (slots / a.drainers);
    std::atomic<bool> writing{busy};
    std::vector<std::thread> writers;
    for (int t = 0; t < (busy ? a.threads : 0); ++t) {
        writers.emplace_back([&] {
            std::vector<unsigned char> own(size_t(slots * a.wrapped()));
            touch(own.data(), own.size());
            std::vector<unsigned char> src(size_t(a.block), 1);
            for (long i = 0; writing.load(std::memory_order_relaxed); ++i) {
                std::memcpy(own.data() + (i % slots) * a.wrapped() + 12, src.data(), size_t(a.block));
                benchmark::ClobberMemory();
            }
        });
    }
    Workers w;
    w.start(a.drainers, [&](int d) {
        std::vector<unsigned char> &array = drainArray.bytes;
        if (array.size() < size_t(a.perDrain() * a.wrapped())) array.resize(size_t(a.perDrain() * a.wrapped()));
        for (long n = 0; n < drainsPerIteration; ++n) {
            for (long i = 0; i < a.perDrain(); ++i) {
                long slot = cursor[size_t(d)]++ % slots;
                std::memcpy(array.data() + i * a.wrapped(), ring.data() + slot * a.wrapped(), size_t(a.wrapped()));
            }
            benchmark::ClobberMemory();
        }
    });
    double seconds = w.timeRounds(state, a.drainers);
    writing = false;
    for (std::thread &t : writers) t.join();
    const long records = drainsPerIteration * a.perDrain() * a.drainers;
    setCounters(state, records, a.block);
    (busy ? busyDrainCopyRate : drainCopyRate)[keyOf(a)] = double(state.iterations()) * double(records) / seconds;
}
void BM_DrainCopy(benchmark::State &state) { drainCopy(state, false); }
void BM_DrainCopyBusy(benchmark::State &state) { drainCopy(state, true); }

// Each delivering thread: enter, touch the shared line, exit; copy the block
// into its ring; enter, touch, exit. The same monitor as BM_Deliver's.
SpinMonitor floorMonitor;
struct alignas(64) FloorLine {
    long taken = 0, queued = 0;
} floorLine;
void BM_MonitorFloor(benchmark::State &state) {
    const Args a = argsOf(state);
    const long slots = std::max<long>(1, (a.pool / a.wrapped()) / a.threads);
    std::vector<std::vector<unsigned char>> src(a.threads, std::vector<unsigned char>(size_t(a.block), 1));
    std::vector<std::vector<unsigned char>> ring(a.threads, std::vector<unsigned char>(size_t(slots * a.wrapped())));
    for (auto &r : ring) touch(r.data(), r.size());
    jrawMonitorID monitor = reinterpret_cast<jrawMonitorID>(&floorMonitor);
    Workers w;
    w.start(a.threads, [&](int t) {
        unsigned char *base = ring[size_t(t)].data();
        for (long i = 0; i < a.perThread; ++i) {
            benchEnter(nullptr, monitor);
            floorLine.taken++;
            benchExit(nullptr, monitor);
            std::memcpy(base + (i % slots) * a.wrapped() + 12, src[size_t(t)].data(), size_t(a.block));
            benchEnter(nullptr, monitor);
            floorLine.queued++;
            benchExit(nullptr, monitor);
        }
        benchmark::ClobberMemory();
    });
    double seconds = w.timeRounds(state, a.threads);
    setCounters(state, a.perThread * a.threads, a.block);
    monitorFloorRate[keyOf(a)] = double(state.iterations()) * a.perThread * a.threads / seconds;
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
    std::atomic<long> drainedRecords{0};
    std::atomic<long> reportedDrops{0};
    std::vector<std::thread> drainers;
    for (int d = 0; d < (a.drain != 0 ? a.drainers : 0); ++d) {
        drainers.emplace_back([&] {
            long records = 0, drops = 0;
            while (draining.load(std::memory_order_relaxed)) {
                jbyteArray arr =
                    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceSubscriberDataProvider_getTraceBuffers(
                        &benchJni, nullptr, kDrainBytes);
                if (arr == nullptr) continue;
                jsize length = drainArray.length;
                const unsigned char *p = drainArray.bytes.data();
                if (length >= 16 && std::memcmp(p, "LVDB", 4) == 0) {
                    drops += long(uint32_t(p[12]) << 24 | uint32_t(p[13]) << 16 | uint32_t(p[14]) << 8 | p[15]);
                    length -= 16;
                }
                records += length / a.wrapped();
                pauseUnlessBacklog(length);
            }
            drainedRecords += records;
            reportedDrops += drops;
        });
    }
    Workers w;
    w.start(a.threads, [&](int t) {
        unsigned char *data = src[t].data();
        for (long i = 0; i < a.perThread; ++i) traceSubscriber(&benchEnv, data, a.block, &traceData);
    });
    double seconds = w.timeRounds(state, a.threads);
    draining = false;
    for (std::thread &d : drainers) d.join();
    // Deliveries that lost data after the last drain are counted in the pool.
    reportedDrops += traceData.droppedCount;

    setCounters(state, a.perThread * a.threads, a.block);
    const double deliveries = double(state.iterations()) * a.perThread * a.threads;
    const double rate = deliveries / seconds;
    const double deliveredRate = double(drainedRecords.load()) / seconds;
    deliveryRate[keyOf(a)] = rate;
    state.counters["delivered_GB/s"] = deliveredRate * a.block / 1e9;
    state.counters["drained"] = double(drainedRecords.load()) / deliveries;
    state.counters["dropped"] = double(reportedDrops.load()) / deliveries;
    Key memcpyKey(a.threads, a.block, a.pool, 1, 1);
    if (memcpyRate.count(memcpyKey)) state.counters["vs_memcpy"] = rate / memcpyRate[memcpyKey];
    // The bound's writer waits for a full ring where the subscriber overwrites
    // the oldest record, so both sides count blocks that reached the drainer.
    Key handOffKey(1, a.block, a.pool, 1, 1);
    if (a.threads == 1 && a.drain == 1 && a.drainers == 1 && handOffRate.count(handOffKey))
        state.counters["vs_handoff"] = deliveredRate / handOffRate[handOffKey];
    if (a.drain == 1 && drainCopyRate.count(keyOf(a)))
        state.counters["vs_drain_copy"] = deliveredRate / drainCopyRate[keyOf(a)];
    if (a.drain == 1 && busyDrainCopyRate.count(keyOf(a)))
        state.counters["vs_busy_drain_copy"] = deliveredRate / busyDrainCopyRate[keyOf(a)];
    if (a.drain == 1 && monitorFloorRate.count(memcpyKey))
        state.counters["vs_monitor_floor"] = deliveredRate / monitorFloorRate[memcpyKey];
    Key one(1, a.block, a.pool, a.drain, a.drainers);
    if (deliveryRate.count(one)) state.counters["vs_1thread"] = rate / deliveryRate[one];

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

const jlong kPools[] = {kInCachePool, kOutOfCachePool};
const jint kBlocks[] = {4 << 10, 64 << 10};
const int kThreads[] = {1, 2, 4, 8};
// Drain threads beside `threads` delivering ones: one, and for eight
// delivering threads also two.
std::vector<int> drainersFor(int threads) { return threads >= 8 ? std::vector<int>{1, 2} : std::vector<int>{1}; }

void memcpyConfigurations(benchmark::internal::Benchmark *b) {
    for (jlong pool : kPools)
        for (jint block : kBlocks)
            for (int threads : kThreads) b->Args({threads, block, pool, 1, 1});
}
void handOffConfigurations(benchmark::internal::Benchmark *b) {
    for (jlong pool : kPools)
        for (jint block : kBlocks) b->Args({1, block, pool, 1, 1});
}
void drainCopyConfigurations(benchmark::internal::Benchmark *b) {
    for (jlong pool : kPools)
        for (jint block : kBlocks)
            for (int threads : kThreads)
                for (int drainers : drainersFor(threads)) b->Args({threads, block, pool, 1, drainers});
}
// drain 1: drain threads keeping up. For comparison, one thread with
// drain 0: no drain at all (past the pool's size every delivery overwrites
// the oldest record), and one and eight threads with drain 2: a drain that
// takes the records without reading their payloads, which shows what the
// monitor and the pool hand over when the drain's copy costs nothing.
void deliveryConfigurations(benchmark::internal::Benchmark *b) {
    drainCopyConfigurations(b);
    for (jlong pool : kPools)
        for (jint block : kBlocks) b->Args({1, block, pool, 0, 1});
    for (int threads : {1, 8})
        for (jlong pool : kPools)
            for (jint block : kBlocks) b->Args({threads, block, pool, 2, 1});
}

}  // namespace

// Each baseline runs before the delivery figures that refer to it.
BENCHMARK(BM_Memcpy)
    ->Apply(memcpyConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain", "drainers"});
BENCHMARK(BM_HandOff)
    ->Apply(handOffConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain", "drainers"});
BENCHMARK(BM_DrainCopy)
    ->Apply(drainCopyConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain", "drainers"});
BENCHMARK(BM_DrainCopyBusy)
    ->Apply(drainCopyConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain", "drainers"});
BENCHMARK(BM_MonitorFloor)
    ->Apply(memcpyConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain", "drainers"});
BENCHMARK(BM_Deliver)
    ->Apply(deliveryConfigurations)
    ->UseRealTime()
    ->MinTime(0.3)
    ->ArgNames({"threads", "block", "pool", "drain", "drainers"});

BENCHMARK_MAIN();
