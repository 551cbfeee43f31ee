// The cycle count the lock monitor is timed with. Alone in its object file:
// it is the one function a test program replaces (with a scripted clock) at
// link time, so the library itself carries no clock switch.
#include "locks/locks.h"

uint64_t getPlatformCycles() { return platformCounter(); }
