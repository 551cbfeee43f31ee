// The cycle counter that times the lock monitor: the PowerPC time base,
// or the monotonic clock on other processors.
#include "locks/locks.h"

#include <time.h>

std::atomic<uint64_t> tm_stt{0};

uint64_t readSplitCounter(lvCounterHalfFn upper, lvCounterHalfFn lower, void *context) {
    uint32_t high;
    uint32_t low;
    uint32_t highAgain;
    do {
        high = upper(context);
        low = lower(context);
        highAgain = upper(context);
    } while (high != highAgain);
    return (static_cast<uint64_t>(high) << 32) | low;
}

#if defined(__powerpc__) || defined(__powerpc64__) || defined(__ppc__)
static uint32_t timeBaseUpper(void *) {
    uint32_t value;
    __asm__ __volatile__("mftbu %0" : "=r"(value));
    return value;
}

static uint32_t timeBaseLower(void *) {
    // On 64-bit processors mftb yields the whole register; the cast keeps
    // its lower word, which is what the split read wants.
    unsigned long value;
    __asm__ __volatile__("mftb %0" : "=r"(value));
    return static_cast<uint32_t>(value);
}

uint64_t platformCounter() { return readSplitCounter(timeBaseUpper, timeBaseLower, nullptr); }
#else
uint64_t platformCounter() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
#endif

uint64_t getCycles(uint64_t *out) {
    *out = getPlatformCycles();
    return *out;
}

uint64_t read_cycles_on_processor(int processor) {
    (void)processor;
    uint64_t cycles = 0;
    return getCycles(&cycles);
}
