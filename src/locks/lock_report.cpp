// The lock report: decodes a lock monitor dump in one pass into tables sized
// from its length, sorts each kind of monitor by acquisition count, and joins
// the interval line, the raw monitors, the Java monitors and the end mark.
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "locks/locks.h"

#include <cstdio>
#include <cstring>

namespace {

const jint kMessageBytes = 500;
const int kLineBufferBytes = 1000;
const jint kLineStep = 100;
const ptrdiff_t kMinRecordBytes = LOCK_RECORD_FIXED_BYTES + 1;
const char kMonitorLineFormat[] = "%s, %5.0f, %8d, %8d, %8d, %8d, %8d, %8d, %5.0f, %8.0f,  %s,";

struct ReportLines {
    char **lines;
    jint count;
    jint capacity;
};

// Grows the line array so that it holds `wanted` lines and still has a free
// entry, in steps of kLineStep.
bool reserveLines(ReportLines *report, jint wanted) {
    if (wanted < report->capacity) {
        return true;
    }
    jint grownCapacity = (wanted / kLineStep + 1) * kLineStep;
    void **grown = lv_realloc_ptr_array(reinterpret_cast<void ***>(&report->lines), report->capacity,
                                        grownCapacity);
    if (grown == nullptr) {
        return false;
    }
    report->lines = reinterpret_cast<char **>(grown);
    report->capacity = grownCapacity;
    return true;
}

// Takes ownership of `line` (null: a failed allocation); false when it
// could not be kept.
bool appendLine(ReportLines *report, char *line) {
    if (line == nullptr || !reserveLines(report, report->count + 1)) {
        lv_dealloc(&line);
        return false;
    }
    report->lines[report->count++] = line;
    return true;
}

// Copies `length` formatted bytes into a line of its own.
char *copyLine(const char *text, int length) {
    char *line = static_cast<char *>(lv_alloc(length + 1));
    if (line != nullptr) {
        memcpy(line, text, static_cast<size_t>(length));
    }
    return line;
}

#define LV_MONITOR_LINE_ARGS(kind, r)                                                                    \
    kind, (r)->contendedPercent, (r)->acquisitions, (r)->nonRecursiveAcquisitions,                      \
        (r)->contendedAcquisitions, (r)->recursiveAcquisitions, (r)->counter4, (r)->counter5,           \
        (r)->heldPercent, (r)->averageHoldTime, (r)->name

// A monitor line in its own allocation, formatted in the line buffer; a line
// that does not fit it (a long name) is formatted whole elsewhere.
char *formatMonitorLine(char *lineBuffer, const char *kind, const MonitorRecord *record) {
    int length = snprintf(lineBuffer, kLineBufferBytes, kMonitorLineFormat, LV_MONITOR_LINE_ARGS(kind, record));
    if (length < 0) {
        return nullptr;
    }
    if (length >= kLineBufferBytes) {
        return lv_format_line(kMonitorLineFormat, LV_MONITOR_LINE_ARGS(kind, record));
    }
    return copyLine(lineBuffer, length);
}

struct SortEntry {
    uint32_t key;
    MonitorRecord *record;
};

// Unsigned key whose ascending order is the descending order of the signed
// count: flipping the sign bit makes unsigned order match signed order, and
// the complement reverses it.
uint32_t descendingKey(int32_t acquisitions) { return ~(static_cast<uint32_t>(acquisitions) ^ 0x80000000u); }

// The table's records in qcmp_rask order, equal counts keeping dump order,
// in a block of agent memory that *scratch gets; null when there is none.
// A stable radix sort over the counts copied out once: comparing through
// the record pointers would fetch a scattered record for every comparison.
// The table itself keeps dump order, so that it is released front to back.
const SortEntry *sortByAcquisitions(MonitorRecord *const *table, jint count, SortEntry **scratch) {
    if (count > INT32_MAX / static_cast<jint>(2 * sizeof(SortEntry))) {
        lv_log("OutOfMem : the lock report cannot sort %d monitors.", count);
        return nullptr;
    }
    *scratch = static_cast<SortEntry *>(lv_alloc(count * static_cast<jint>(2 * sizeof(SortEntry))));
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

bool appendMonitorLines(ReportLines *report, char *lineBuffer, const char *kind, MonitorRecord *const *table,
                        jint count) {
    if (count == 0) {
        return true;
    }
    SortEntry *scratch = nullptr;
    const SortEntry *sorted = sortByAcquisitions(table, count, &scratch);
    bool kept = sorted != nullptr;
    for (jint i = 0; kept && i < count; i++) {
        if (i + 8 < count) __builtin_prefetch(sorted[i + 8].record);
        if (i + 4 < count) __builtin_prefetch(sorted[i + 4].record->name);
        kept = appendLine(report, formatMonitorLine(lineBuffer, kind, sorted[i].record));
    }
    lv_dealloc(&scratch);
    return kept;
}

void releaseRecord(MonitorRecord **record) {
    if (*record != nullptr) {
        lv_dealloc(&(*record)->name);
        lv_dealloc(record);
    }
}

void releaseTable(MonitorRecord ***table, jint count) {
    if (*table == nullptr) {
        return;
    }
    for (jint i = 0; i < count; i++) {
        if (i + 8 < count) __builtin_prefetch((*table)[i + 8]);
        releaseRecord(&(*table)[i]);
    }
    lv_dealloc(table);
}

// Table of `entries` record pointers; null when empty or too large for one
// allocation.
MonitorRecord **allocateTable(ptrdiff_t entries) {
    if (entries <= 0 || entries > INT32_MAX / static_cast<ptrdiff_t>(sizeof(MonitorRecord *))) {
        return nullptr;
    }
    return static_cast<MonitorRecord **>(lv_alloc(static_cast<jint>(entries * sizeof(MonitorRecord *))));
}

}  // namespace

bool takeLockReportBuffers(LockReportBuffers *buffers) {
    buffers->message = static_cast<char *>(lv_alloc(kMessageBytes));
    buffers->lines = static_cast<char **>(lv_alloc(kLineStep * static_cast<jint>(sizeof(char *))));
    if (buffers->message == nullptr || buffers->lines == nullptr) {
        releaseLockReportBuffers(buffers);
        return false;
    }
    return true;
}

void releaseLockReportBuffers(LockReportBuffers *buffers) {
    lv_dealloc(&buffers->message);
    lv_dealloc(&buffers->lines);
}

char *lockReportFromDump(const unsigned char *begin, const unsigned char *end, int64_t interval) {
    LockReportBuffers buffers = {nullptr, nullptr};
    if (!takeLockReportBuffers(&buffers)) {
        return nullptr;
    }
    return lockReportFromDumpWith(&buffers, begin, end, interval);
}

char *lockReportFromDumpWith(LockReportBuffers *buffers, const unsigned char *begin, const unsigned char *end,
                             int64_t interval) {
    char *result = nullptr;
    // Ours from here on, on every path.
    char *message = buffers->message;
    ReportLines report = {buffers->lines, 0, kLineStep};
    MonitorRecord **javaTable = nullptr;
    MonitorRecord **rawTable = nullptr;
    jint javaCount = 0;
    jint rawCount = 0;
    MonitorRecord *record = nullptr;  // decoded, not yet in a table
    char lineBuffer[kLineBufferBytes];
    ptrdiff_t length = (begin != nullptr && end > begin) ? end - begin : 0;
    jint javaCapacity = 0;
    jint rawCapacity = 0;
    int lineLength = 0;
    const unsigned char *cursor = begin;

    buffers->message = nullptr;
    buffers->lines = nullptr;
    if (message == nullptr || report.lines == nullptr) {
        goto cleanup;
    }

    javaTable = allocateTable(length / 32);
    if (javaTable == nullptr) {
        goto cleanup;
    }
    // A record takes at least 39 bytes, so no more than length / 39 records
    // fit: one entry more than that can never be found full when a record
    // arrives, exactly like a table of `length` entries, at a fifth of the
    // memory of the dump instead of eight times it.
    rawTable = allocateTable(length / kMinRecordBytes + 1);
    if (rawTable == nullptr) {
        goto cleanup;
    }
    javaCapacity = static_cast<jint>(length / 32);
    rawCapacity = static_cast<jint>(length / kMinRecordBytes + 1);

    // "IntervalTime, %ld," on LP64; long long keeps all 64 bits where long is 32.
    lineLength = snprintf(lineBuffer, kLineBufferBytes, "IntervalTime, %lld,", static_cast<long long>(interval));
    if (!appendLine(&report, copyLine(lineBuffer, lineLength))) {
        goto cleanup;
    }

    while (cursor < end) {
        record = static_cast<MonitorRecord *>(lv_alloc(sizeof(MonitorRecord)));
        if (record == nullptr) {
            goto cleanup;
        }
        unsigned char kind = cursor[0];
        if (kind == MON_JAVA && javaCount == javaCapacity) {
            snprintf(message, kMessageBytes, "Stopping RASK, Java Monitor Count %d\n", javaCapacity);
            goto stop;
        }
        if (kind == MON_RAW && rawCount == rawCapacity) {
            snprintf(message, kMessageBytes, "Stopping RASK, Raw Monitor Count %d\n", rawCapacity);
            goto stop;
        }
        if (kind != MON_JAVA && kind != MON_RAW) {
            snprintf(message, kMessageBytes, "Stopping RASK, Bad Data\n");
            goto stop;
        }
        switch (decodeLockRecord(cursor, end, interval, record, &cursor)) {
        case LOCK_RECORD_OK:
            break;
        case LOCK_RECORD_TRUNCATED:
            snprintf(message, kMessageBytes, "Stopping RASK, Bad Data\n");
            goto stop;
        case LOCK_RECORD_NAME_NO_MEMORY:
            goto stop;  // the message buffer is still empty: an empty text
        }
        if (kind == MON_JAVA) {
            javaTable[javaCount++] = record;
        } else {
            rawTable[rawCount++] = record;
        }
        record = nullptr;
    }

    // All lines are known now: the array grows once instead of per 100 lines.
    if (!reserveLines(&report, report.count + rawCount + javaCount + 1) ||
        !appendMonitorLines(&report, lineBuffer, "systemMonitor", rawTable, rawCount) ||
        !appendMonitorLines(&report, lineBuffer, "javaMonitor", javaTable, javaCount) ||
        !appendLine(&report, dupJavaStr("reportcomplete"))) {
        goto cleanup;
    }

    lv_dealloc(&message);
    result = join_strings(report.lines, report.count);
    if (result != nullptr) {
        native2Java(result);
    }
    goto cleanup;

stop:
    result = message;
    message = nullptr;

cleanup:
    releaseRecord(&record);
    releaseTable(&javaTable, javaCount);
    releaseTable(&rawTable, rawCount);
    if (report.lines != nullptr) {
        dealloc_report_lines(report.lines, report.count);
        lv_dealloc(&report.lines);
    }
    lv_dealloc(&message);
    return result;
}
