// Agent memory: every block comes from and goes back to JVMTI Allocate and
// Deallocate on pti (agent/memory.cpp).
#ifndef LUMIVANE_AGENT_MEMORY_H
#define LUMIVANE_AGENT_MEMORY_H

#include <jni.h>

// Zero-filled block of `count` bytes, or null (message written unless count is 0).
void *lv_alloc(jint count);
// Gives back *block when non-null; sets it to null on success. Accepts a
// pointer to any pointer variable.
void lv_dealloc_raw(void **block);
template <typename T> inline void lv_dealloc(T **block) { lv_dealloc_raw(reinterpret_cast<void **>(block)); }
// Grows *table from `current` to `wanted` entries. On failure returns null and
// leaves *table untouched (still owning all its entries).
void **lv_realloc_ptr_array(void ***table, jint current, jint wanted);

#endif
