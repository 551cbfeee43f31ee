// A stable radix sort of the monitors by acquisition count, over the counts
// copied out once. It is what holds the lock report of 100 000 monitors near
// its goal of 1.5 times formatting the same lines with snprintf (bench_locks):
// measured in three alternating runs on one machine, the report took 98-102 ms
// (1.49-1.64 times snprintf) with this sort and 124-147 ms (1.89-2.09 times)
// with qsort and qcmp_rask through the record pointers, because every
// comparison there fetches two records scattered over the heap, while the
// radix sort reads each record once and then moves only keys and pointers.
#include "locks/lock_sort.h"

#include "agent/memory.h"

namespace {

// Unsigned key whose ascending order is the descending order of the signed
// count: flipping the sign bit makes unsigned order match signed order, and
// the complement reverses it.
uint32_t descendingKey(int32_t acquisitions) { return ~(static_cast<uint32_t>(acquisitions) ^ 0x80000000u); }

}  // namespace

const SortEntry *sortByAcquisitions(MonitorRecord *const *table, jint count, SortEntry **scratch) {
    // Two halves: the entries and the destination of each pass.
    *scratch = static_cast<SortEntry *>(lv_alloc_array(count, 2 * sizeof(SortEntry), "the lock report", "monitors"));
    if (*scratch == nullptr) {
        return nullptr;
    }
    SortEntry *from = *scratch;
    SortEntry *to = *scratch + count;
    jint digits[4][256] = {};
    for (jint i = 0; i < count; i++) {
        if (i + 8 < count) __builtin_prefetch(table[i + 8]);
        uint32_t key = descendingKey(table[i]->acquisitions);
        from[i] = {key, table[i]};
        for (int d = 0; d < 4; d++) digits[d][(key >> (8 * d)) & 0xFF]++;
    }
    for (int d = 0; d < 4; d++) {
        int shift = 8 * d;
        if (digits[d][(from[0].key >> shift) & 0xFF] == count) {
            continue;  // every key has this digit: the pass would change nothing
        }
        jint offset = 0;
        for (jint &slot : digits[d]) {
            jint here = slot;
            slot = offset;
            offset += here;
        }
        for (jint i = 0; i < count; i++) to[digits[d][(from[i].key >> shift) & 0xFF]++] = from[i];
        SortEntry *swap = from;
        from = to;
        to = swap;
    }
    return from;
}
