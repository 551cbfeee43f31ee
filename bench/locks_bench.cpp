// Lock report over a dump of 100 000 monitors (decode, sort, format, join),
// beside formatting the same 100 000 monitor lines with snprintf alone, both
// in the same run; the ratio report / snprintf is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agent/globals.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_locks.h"
#include "fakevm.h"
#include "locks/locks.h"
#include "scripted_clock_support.h"

namespace {

const int kMonitors = 100000;
// Serves twice: as the divisor for the expected held percentages and as the scripted clock value
// in setUpVm, so both benchmarks format against the same interval.
const int64_t kInterval = 5000000000;

// Two views of one monitor: `record` is encoded into the dump that the report decodes, `decoded`
// holds the derived figures that the snprintf baseline prints directly.
struct Monitor {
    fakevm::FakeLockRecord record;
    MonitorRecord decoded;
};

// Deterministic mix of raw and Java monitors with VM-like names and counts.
std::vector<Monitor> &monitors() {
    // Built on the first call and shared afterwards, so both benchmarks work on identical monitors
    // whichever runs first.
    static std::vector<Monitor> all;
    if (!all.empty()) return all;
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator modulo 2^64 repeat quickly, so the top 31 are used; they
        // also fit an int32_t without turning negative.
        return static_cast<uint32_t>(seed >> 33);
    };
    char name[64];
    for (int i = 0; i < kMonitors; i++) {
        Monitor m;
        fakevm::FakeLockRecord &r = m.record;
        r.kind = i % 4 == 0 ? 2 : 1;
        r.acquisitions = static_cast<int32_t>(next() % 1000000);
        // The + 1 keeps the modulus above zero when acquisitions is 0. With 1000 acquisitions the
        // modulus is 251, so recursive is at most 250 and at least 750 non-recursive ones remain.
        r.recursive = static_cast<int32_t>(next() % (static_cast<uint32_t>(r.acquisitions) / 4 + 1));
        r.contended = static_cast<int32_t>(next() % (static_cast<uint32_t>(r.acquisitions) / 8 + 1));
        r.counter4 = static_cast<int32_t>(next() % 1000);
        r.counter5 = static_cast<int32_t>(next() % 1000);
        r.holdUpper = next() % 3;
        r.holdLower = next();
        snprintf(name, sizeof name, r.kind == 2 ? "VM mutex %u" : "java/util/concurrent/Lock@%08x", next());
        r.name = name;
        MonitorRecord &d = m.decoded;
        d.acquisitions = r.acquisitions;
        d.recursiveAcquisitions = r.recursive;
        d.nonRecursiveAcquisitions = r.acquisitions - r.recursive;
        d.contendedAcquisitions = r.contended;
        d.counter4 = r.counter4;
        d.counter5 = r.counter5;
        if (d.acquisitions > 0) {
            // Joins the two 32-bit halves: upper 1 and lower 705032704 give 5000000000, which is
            // 100 percent of kInterval. An upper half of 2 gives more than 100 percent.
            d.holdTime = r.holdUpper * 4294967296.0 + r.holdLower;
            d.heldPercent = d.holdTime * 100.0 / static_cast<double>(kInterval);
            if (d.nonRecursiveAcquisitions > 0) {
                d.averageHoldTime = d.holdTime / d.nonRecursiveAcquisitions;
                d.contendedPercent = d.contendedAcquisitions * 100.0 / d.nonRecursiveAcquisitions;
            }
        }
        all.push_back(m);
    }
    return all;
}

// JVMTI memory as the VM hands it out: plain heap blocks. The stand-in VM's
// own Allocate poisons, tracks and quarantines every block, which would
// swamp what is measured here.
jvmtiError JNICALL heapAllocate(jvmtiEnv *, jlong size, unsigned char **mem) {
    *mem = size > 0 ? static_cast<unsigned char *>(malloc(static_cast<size_t>(size))) : nullptr;
    // A size of zero or less succeeds with a null block; only a failed malloc counts as out of
    // memory.
    return size > 0 && *mem == nullptr ? JVMTI_ERROR_OUT_OF_MEMORY : JVMTI_ERROR_NONE;
}
jvmtiError JNICALL heapDeallocate(jvmtiEnv *, unsigned char *mem) {
    free(mem);
    return JVMTI_ERROR_NONE;
}

// The dump extension hands out the blocks staged before the timed part.
std::vector<unsigned char> dumpBytes;
// Holds at most one staged dump; stageDump fills it and stagedLockDump empties it.
unsigned char *stagedDescriptor = nullptr;
void stageDump() {
    unsigned char *data = static_cast<unsigned char *>(malloc(dumpBytes.size()));
    memcpy(data, dumpBytes.data(), dumpBytes.size());
    // Both blocks come from malloc because heapDeallocate, the Deallocate installed in setUpVm,
    // releases with free.
    LockDumpDescriptor *d = static_cast<LockDumpDescriptor *>(malloc(sizeof(LockDumpDescriptor)));
    d->begin = reinterpret_cast<uintptr_t>(data);
    // The end address is one past the last dump byte.
    d->end = reinterpret_cast<uintptr_t>(data) + dumpBytes.size();
    stagedDescriptor = reinterpret_cast<unsigned char *>(d);
}
jvmtiError JNICALL stagedLockDump(jvmtiEnv *, void **descriptor) {
    *descriptor = stagedDescriptor;
    // Each staged dump is handed out once, so every report needs its own stageDump call first.
    stagedDescriptor = nullptr;
    return JVMTI_ERROR_NONE;
}

// Order matters: resetAgentGlobalsForTest puts the agent's globals back to their load-time values,
// so pti and dumpVMLockMonitor have to be assigned after it.
void setUpVm() {
    fakevm::reset();
    fakevm::jvmtiTable()->Allocate = heapAllocate;
    fakevm::jvmtiTable()->Deallocate = heapDeallocate;
    resetAgentGlobalsForTest();
    pti = fakevm::jvmti();
    dumpVMLockMonitor = stagedLockDump;
    fakevm::LockDumpBuilder dump;
    for (const Monitor &m : monitors()) dump.record(m.record);
    // Kept as the master copy; stageDump duplicates it for each iteration.
    dumpBytes = dump.bytes;
    // With the start at 0 and the clock scripted to kInterval, the measured interval equals the
    // one used for the decoded figures.
    tm_stt = 0;
    lockstest::scriptClock(static_cast<uint64_t>(kInterval));
}

void BM_LockReport(benchmark::State &state) {
    setUpVm();
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stageDump();  // the VM's making of its dump is not ours to time
        state.ResumeTiming();
        char *text = monitor_dump_event(fakevm::jni(), nullptr);
        if (text == nullptr) {
            state.SkipWithError("no report");
            break;
        }
        bytes += strlen(text);
        // Inside the timed part, so giving the text back counts towards the report's cost.
        lv_dealloc(&text);
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kMonitors);
}

void BM_SnprintfLines(benchmark::State &state) {
    std::vector<Monitor> &all = monitors();
    // One buffer is overwritten for every line, so the baseline pays for formatting but not for
    // allocating, sorting or joining.
    char line[1000];
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Monitor &m : all) {
            const MonitorRecord &r = m.decoded;
            bytes += static_cast<size_t>(
                snprintf(line, sizeof line, "%s, %5.0f, %8d, %8d, %8d, %8d, %8d, %8d, %5.0f, %8.0f,  %s,",
                         m.record.kind == 2 ? "systemMonitor" : "javaMonitor", r.contendedPercent, r.acquisitions,
                         r.nonRecursiveAcquisitions, r.contendedAcquisitions, r.recursiveAcquisitions, r.counter4,
                         r.counter5, r.heldPercent, r.averageHoldTime, m.record.name.c_str()));
            // Makes the buffer's contents count as used, so the formatting can't be dropped as
            // dead work.
            benchmark::DoNotOptimize(line);
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kMonitors);
}

BENCHMARK(BM_LockReport)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SnprintfLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output plus the time per iteration of each benchmark, for the ratio.
struct RatioReporter : benchmark::ConsoleReporter {
    // Keyed by the bare function name, since the full run name also carries the MinTime setting
    // and would not match the lookups in main.
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Leaves out aggregate rows such as means, and avoids dividing by zero iterations.
            // With repetitions, the last one stays in the map.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        // Without this forwarding the usual console table would not be printed.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Indexing the map yields 0 for a benchmark that a filter left out, and the check below then
    // skips the ratio.
    double report = reporter.seconds["BM_LockReport"];
    double baseline = reporter.seconds["BM_SnprintfLines"];
    if (report > 0 && baseline > 0)
        printf("lock report of %d monitors / snprintf of the same lines: %.2f (goal <= 1.5)\n", kMonitors,
               report / baseline);
    benchmark::Shutdown();
    return 0;
}
