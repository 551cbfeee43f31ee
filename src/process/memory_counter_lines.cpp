// The "memcounterinfo" report line of one native memory category.
#include "process/process.h"

#include "agent/memory.h"
#include "agent/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
const int kLineBytes = 1000;
}

long memoryCategoryLinkIndex(const MemoryCategoryRecord *records, int count, const MemoryCategoryRecord *link) {
    if (link == nullptr || count < 1) return -1;
    // Compared as addresses: a stray pointer must not become an index.
    uintptr_t start = reinterpret_cast<uintptr_t>(records);
    uintptr_t at = reinterpret_cast<uintptr_t>(link);
    if (at < start) return -1;
    uintptr_t offset = at - start;
    if (offset % sizeof(MemoryCategoryRecord) != 0) return -1;
    uintptr_t index = offset / sizeof(MemoryCategoryRecord);
    return index < static_cast<uintptr_t>(count) ? static_cast<long>(index) : -1;
}

char *memoryCounterLine(const MemoryCategoryRecord *records, int count, int i) {
    static const char kFormat[] = "memcounterinfo, %s, %lld, %lld, %lld, %lld, %ld, %ld, %ld\n";
    const MemoryCategoryRecord *r = &records[i];
    long links[3];
    char line[kLineBytes];
    char *name = nullptr;
    char *result = nullptr;
    int length = 0;

    for (int j = 0; j < 3; j++) links[j] = memoryCategoryLinkIndex(records, count, r->links[j]);
    name = dupJavaStr(r->name);
    if (name == nullptr) goto cleanup;
    length = snprintf(line, sizeof line, kFormat, name, static_cast<long long>(r->counters[0]),
                      static_cast<long long>(r->counters[1]), static_cast<long long>(r->counters[2]),
                      static_cast<long long>(r->counters[3]), links[0], links[1], links[2]);
    if (length < 0) goto cleanup;
    if (length < kLineBytes) {
        // The name copy is done with once the line is in the buffer.
        lv_dealloc(&name);
        result = static_cast<char *>(lv_alloc(length + 1));
        if (result != nullptr) memcpy(result, line, static_cast<size_t>(length) + 1);
    } else {
        // A name too long for the line buffer is kept whole, not cut.
        result = lv_format_line(kFormat, name, static_cast<long long>(r->counters[0]),
                                static_cast<long long>(r->counters[1]), static_cast<long long>(r->counters[2]),
                                static_cast<long long>(r->counters[3]), links[0], links[1], links[2]);
    }

cleanup:
    lv_dealloc(&name);
    return result;
}
