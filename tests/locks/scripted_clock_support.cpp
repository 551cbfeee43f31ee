// The scripted cycle counter (see scripted_clock_support.h).
#include "scripted_clock_support.h"

#include "locks/locks.h"

namespace lockstest {
uint64_t clockNow = 0;
bool clockScripted = false;
}  // namespace lockstest

uint64_t getPlatformCycles() { return lockstest::clockScripted ? lockstest::clockNow : platformCounter(); }
