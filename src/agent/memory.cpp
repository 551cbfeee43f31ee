// Agent memory: every block comes from and goes back to JVMTI on pti.
#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"

#include <climits>
#include <cstring>

void *lv_alloc(jint count) {
    if (count == 0) return nullptr;  // JVMTI hands out no block for 0 bytes
    unsigned char *block = nullptr;
    jvmtiError rc = JVMTI_ERROR_ILLEGAL_ARGUMENT;
    if (count > 0 && pti != nullptr) rc = pti->Allocate(static_cast<jlong>(count), &block);
    if (rc != JVMTI_ERROR_NONE || block == nullptr) {
        lv_log("OutOfMem : lv_alloc failed to allocate %d bytes.", count);
        return nullptr;
    }
    memset(block, 0, static_cast<size_t>(count));
    return block;
}

void *lv_alloc_array(jlong count, size_t elementSize, const char *who, const char *what) {
    if (count < 0 || elementSize == 0 || static_cast<unsigned long long>(count) > INT_MAX / elementSize) {
        lv_log("OutOfMem : %s cannot hold %lld %s.", who, static_cast<long long>(count), what);
        return nullptr;
    }
    return lv_alloc(static_cast<jint>(static_cast<size_t>(count) * elementSize));
}

void lv_dealloc_raw(void **block) {
    if (block == nullptr || *block == nullptr) return;
    jvmtiError rc = pti->Deallocate(static_cast<unsigned char *>(*block));
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("lv_dealloc failed to deallocate. rc=%d", rc);
        return;
    }
    *block = nullptr;
}

void **lv_realloc_ptr_array(void ***table, jint current, jint wanted) {
    if (current >= wanted) return *table;
    void **grown = lv_alloc_table<void *>(wanted, "lv_realloc_ptr_array", "entries");
    // A failed growth keeps the old table (and every entry it owns) in the
    // variable, so the caller's clean-up can still give them back.
    if (grown == nullptr) return nullptr;
    if (*table != nullptr && current > 0) memcpy(grown, *table, sizeof(void *) * static_cast<size_t>(current));
    lv_dealloc(table);
    *table = grown;
    return grown;
}
