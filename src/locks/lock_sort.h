// The order of the lock report's monitor lines (locks/lock_sort.cpp).
#ifndef LUMIVANE_LOCK_SORT_H
#define LUMIVANE_LOCK_SORT_H

#include <jni.h>

#include <cstdint>

#include "locks/locks.h"

struct SortEntry {
    uint32_t key;
    MonitorRecord *record;
};

// The table's records in qcmp_rask order (more acquisitions first), equal
// counts keeping table order, in a block of agent memory that *scratch gets
// (the caller gives it back); null when there is none. The table is not
// changed.
const SortEntry *sortByAcquisitions(MonitorRecord *const *table, jint count, SortEntry **scratch);

#endif
