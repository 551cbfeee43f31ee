// Agent memory: every block comes from and goes back to JVMTI Allocate and
// Deallocate on pti (agent/memory.cpp).
#ifndef LUMIVANE_AGENT_MEMORY_H
#define LUMIVANE_AGENT_MEMORY_H

#include <jni.h>

#include <cstddef>

// Zero-filled block of `count` bytes, or null (message written unless count is 0).
void *lv_alloc(jint count);
// Zero-filled table of `count` elements of `elementSize` bytes, or null. The
// one rule for tables: one that does not fit one allocation (more than
// INT_MAX bytes), or a negative count, is refused with the message
// "OutOfMem : <who> cannot hold <count> <what>." before anything is asked of
// the VM; a count of 0 gives null, as lv_alloc(0) does.
void *lv_alloc_array(jlong count, size_t elementSize, const char *who, const char *what);
template <typename T> inline T *lv_alloc_table(jlong count, const char *who, const char *what) {
    return static_cast<T *>(lv_alloc_array(count, sizeof(T), who, what));
}
// Gives back *block when non-null; sets it to null on success. Accepts a
// pointer to any pointer variable.
void lv_dealloc_raw(void **block);
template <typename T> inline void lv_dealloc(T **block) { lv_dealloc_raw(reinterpret_cast<void **>(block)); }
// Grows *table from `current` to `wanted` entries. On failure returns null and
// leaves *table untouched (still owning all its entries).
void **lv_realloc_ptr_array(void ***table, jint current, jint wanted);

#endif
