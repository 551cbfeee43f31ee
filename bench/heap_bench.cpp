// The class histogram's per-object work (updateClassTotals) beside a callback
// that does nothing, called the way a heap walk calls them: through a
// pointer, once per object, with the class tags of a heap of many classes.
// vs_empty_walk: the fastest walk's time / the fastest empty walk's of the
// whole run; the empty walk also runs between the walks that are compared,
// in alternating order. On a shared machine one empty walk was seen to take
// half again as long as the one before and to stay so for seconds, with
// nothing else changed: only added time is noise, so the fastest compare.
// BM_OneIndexedAdd is the least that a count by class tag can do per object
// (one addition to the word its tag selects, nothing checked): the floor of
// any such histogram on this walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "heap/heap.h"

namespace {

const int kClasses = 5700;
const size_t kObjects = 1 << 22;

const std::vector<jlong> &classTags() {
    static std::vector<jlong> tags = [] {
        std::vector<jlong> t(kObjects);
        std::mt19937_64 rng(7);
        // Objects of one class mostly lie together on a heap; runs of 64.
        for (size_t i = 0; i < kObjects; i += 64) {
            jlong tag = static_cast<jlong>(rng() % kClasses) + 1;
            for (size_t j = i; j < i + 64 && j < kObjects; j++) t[j] = tag;
        }
        return t;
    }();
    return tags;
}

jvmtiIterationControl JNICALL emptyCallback(jlong, jlong, jlong *, void *) { return JVMTI_ITERATION_CONTINUE; }

jvmtiIterationControl JNICALL oneIndexedAdd(jlong classTag, jlong size, jlong *, void *userData) {
    static_cast<jlong *>(userData)[classTag] += size;
    return JVMTI_ITERATION_CONTINUE;
}

double fastestEmptyWalk = 0;  // seconds, over every empty walk of the run

// Seconds of one walk over every object.
double walkOnce(jvmtiHeapObjectCallback callback, void *userData) {
    const std::vector<jlong> &tags = classTags();
    jvmtiHeapObjectCallback volatile cb = callback;  // called through a pointer, as the VM does
    jlong objectTag = 0;
    auto begin = std::chrono::steady_clock::now();
    jvmtiHeapObjectCallback f = cb;
    for (jlong tag : tags) f(tag, 24, &objectTag, userData);
    benchmark::ClobberMemory();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (callback == emptyCallback && (fastestEmptyWalk == 0 || seconds < fastestEmptyWalk)) fastestEmptyWalk = seconds;
    return seconds;
}

void BM_EmptyCallback(benchmark::State &state) {
    for (auto _ : state) state.SetIterationTime(walkOnce(emptyCallback, nullptr));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kObjects));
}

// Times `callback` (its time is the benchmark's) and the empty walk in turn.
void againstEmptyWalk(benchmark::State &state, jvmtiHeapObjectCallback callback, void *userData) {
    double fastestWalk = 0;
    bool emptyFirst = true;
    for (auto _ : state) {
        if (emptyFirst) walkOnce(emptyCallback, nullptr);
        double walk = walkOnce(callback, userData);
        if (!emptyFirst) walkOnce(emptyCallback, nullptr);
        emptyFirst = !emptyFirst;
        state.SetIterationTime(walk);
        if (fastestWalk == 0 || walk < fastestWalk) fastestWalk = walk;
    }
    if (fastestEmptyWalk > 0) state.counters["vs_empty_walk"] = fastestWalk / fastestEmptyWalk;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kObjects));
}

void BM_UpdateClassTotals(benchmark::State &state) {
    std::vector<jlong> sizes(kClasses), counts(kClasses);
    HistogramTables tables = {kClasses, 0, sizes.data(), counts.data()};
    againstEmptyWalk(state, updateClassTotals, &tables);
    benchmark::DoNotOptimize(tables.heapTotal);
}

void BM_OneIndexedAdd(benchmark::State &state) {
    std::vector<jlong> sizes(kClasses + 1);
    againstEmptyWalk(state, oneIndexedAdd, sizes.data());
}

BENCHMARK(BM_EmptyCallback)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateClassTotals)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneIndexedAdd)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
