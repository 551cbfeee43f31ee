// A scripted cycle counter for test programs: linked in place of the
// library's getPlatformCycles (locks/platform_cycles.cpp), it answers
// clockNow while the clock is scripted and the platform counter otherwise.
#ifndef LUMIVANE_SCRIPTED_CLOCK_SUPPORT_H
#define LUMIVANE_SCRIPTED_CLOCK_SUPPORT_H

#include <cstdint>

namespace lockstest {

// Set both only while no other thread reads the counter.
extern uint64_t clockNow;
extern bool clockScripted;

inline void scriptClock(uint64_t now) {
    clockNow = now;
    clockScripted = true;
}
inline void usePlatformClock() { clockScripted = false; }

}  // namespace lockstest

#endif
