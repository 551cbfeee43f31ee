// The class histogram's per-object work (updateClassTotals) beside a callback
// that does nothing, called the way a heap walk calls them: through a
// pointer, once per object, with the class tags of a heap of many classes.
// vs_empty_walk: the histogram walk's time / the empty walk's, both measured
// in the same run (the empty walk runs first).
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

double emptyWalkSeconds = 0;  // per walk, set by BM_EmptyCallback

// Seconds per walk of the loop.
double walk(benchmark::State &state, jvmtiHeapObjectCallback callback) {
    const std::vector<jlong> &tags = classTags();
    std::vector<jlong> sizes(kClasses), counts(kClasses);
    HistogramTables tables = {kClasses, 0, sizes.data(), counts.data()};
    jvmtiHeapObjectCallback volatile cb = callback;  // called through a pointer, as the VM does
    jlong objectTag = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        jvmtiHeapObjectCallback f = cb;
        for (jlong tag : tags) f(tag, 24, &objectTag, &tables);
        benchmark::DoNotOptimize(tables.heapTotal);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tags.size()));
    return seconds / static_cast<double>(state.iterations());
}

void BM_EmptyCallback(benchmark::State &state) { emptyWalkSeconds = walk(state, emptyCallback); }
void BM_UpdateClassTotals(benchmark::State &state) {
    double seconds = walk(state, updateClassTotals);
    if (emptyWalkSeconds > 0) state.counters["vs_empty_walk"] = seconds / emptyWalkSeconds;
}

BENCHMARK(BM_EmptyCallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateClassTotals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
