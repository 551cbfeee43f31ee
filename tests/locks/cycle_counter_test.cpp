// The cycle counter: the split read of a 64-bit counter never mixes halves
// from different moments; the platform counter advances.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <vector>

#include "locks/locks.h"
#include "scripted_clock_support.h"

namespace {

// Halves answered in order; every read is logged.
struct ScriptedHalves {
    // The scripts come first so that the test can fill them by position and leave both read counts
    // at zero.
    std::vector<uint32_t> upper;
    std::vector<uint32_t> lower;
    size_t upperReads = 0;
    size_t lowerReads = 0;
};

// The at() call throws past the end of the script, so one read too many fails the test.
uint32_t readUpper(void *context) {
    ScriptedHalves *h = static_cast<ScriptedHalves *>(context);
    return h->upper.at(h->upperReads++);
}

uint32_t readLower(void *context) {
    ScriptedHalves *h = static_cast<ScriptedHalves *>(context);
    return h->lower.at(h->lowerReads++);
}

struct SplitCase {
    const char *what;
    std::vector<uint32_t> upper;
    std::vector<uint32_t> lower;
    uint64_t expected;
    size_t rounds;  // sets of three readings
};

TEST(CycleCounter, SplitReadRetriesUntilUpperHalvesAgree) {
    // In the carry case the upper halves 1 and 2 differ, so the lower 0xFFFFFFFF is dropped; the
    // next round reads 2, 2 and 0 and gives 2 << 32. Joining 2 with the dropped half would be
    // almost 2^32 too high.
    const SplitCase cases[] = {
        {"steady", {5, 5}, {7}, (5ull << 32) | 7, 1},
        {"carry between lower and second upper", {1, 2, 2, 2}, {0xFFFFFFFFu, 0}, 2ull << 32, 2},
        {"two carries", {1, 2, 2, 3, 3, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, 4}, (3ull << 32) | 4, 3},
        {"top of the range", {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu}, UINT64_MAX, 1},
        {"zero", {0, 0}, {0}, 0, 1},
    };
    for (const SplitCase &c : cases) {
        ScriptedHalves h{c.upper, c.lower};
        EXPECT_EQ(readSplitCounter(readUpper, readLower, &h), c.expected) << c.what;
        // Both upper halves are read afresh in each round: two rounds take four, not three.
        EXPECT_EQ(h.upperReads, 2 * c.rounds) << c.what;
        EXPECT_EQ(h.lowerReads, c.rounds) << c.what;
    }
}

constexpr uint64_t kFixedCycles = 0x123456789abcdefull;

TEST(CycleCounter, GetCyclesStoresWhatItReturnsAndProcessorIsIgnored) {
    lockstest::scriptClock(kFixedCycles);
    uint64_t stored = 0;
    EXPECT_EQ(getPlatformCycles(), kFixedCycles);
    EXPECT_EQ(getCycles(&stored), kFixedCycles);
    EXPECT_EQ(stored, kFixedCycles);
    EXPECT_EQ(read_cycles_on_processor(0), kFixedCycles);
    EXPECT_EQ(read_cycles_on_processor(3), kFixedCycles);
    // The script outlasts this test, and the next one asserts that it is off.
    lockstest::usePlatformClock();
}

TEST(CycleCounter, PlatformCounterNeverGoesBackAndAdvances) {
    ASSERT_FALSE(lockstest::clockScripted);
    uint64_t first = getPlatformCycles();
    uint64_t previous = first;
    for (int i = 0; i < 100000; i++) {
        uint64_t now = read_cycles_on_processor(0);
        // Equal readings pass, as a counter may be coarser than this loop.
        ASSERT_GE(now, previous);
        previous = now;
    }
    // Waits 2 ms, so that the strict comparison below does not rest on the loop's own length.
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
    EXPECT_GT(getPlatformCycles(), first);
}

}  // namespace
