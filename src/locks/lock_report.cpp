// The lock report: decodes a lock monitor dump in one pass into tables sized
// from its length, sorts each kind of monitor by acquisition count, and joins
// the interval line, the raw monitors, the Java monitors and the end mark.
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "locks/lock_sort.h"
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
    void **grown = lv_realloc_ptr_array(reinterpret_cast<void ***>(&report->lines), report->capacity, grownCapacity);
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

#define LV_MONITOR_LINE_ARGS(kind, r)                                                                                  \
    kind, (r)->contendedPercent, (r)->acquisitions, (r)->nonRecursiveAcquisitions, (r)->contendedAcquisitions,         \
        (r)->recursiveAcquisitions, (r)->counter4, (r)->counter5, (r)->heldPercent, (r)->averageHoldTime, (r)->name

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

// The decoded records of one dump, one table per kind, in dump order.
struct MonitorTables {
    MonitorRecord **java;
    jint javaCount;
    jint javaCapacity;
    MonitorRecord **raw;
    jint rawCount;
    jint rawCapacity;
};

// Table of `entries` record pointers; null when empty or too large for one
// allocation.
MonitorRecord **allocateTable(ptrdiff_t entries) {
    if (entries <= 0) {
        return nullptr;
    }
    return lv_alloc_table<MonitorRecord *>(entries, "the lock report", "monitors");
}

// Both tables for a dump of `length` bytes; false when either cannot be had
// (what was taken stays in *tables for releaseMonitorTables).
bool takeMonitorTables(MonitorTables *tables, ptrdiff_t length) {
    tables->java = allocateTable(length / 32);
    if (tables->java == nullptr) {
        return false;
    }
    // A record takes at least 39 bytes, so no more than length / 39 records
    // fit: one entry more than that can never be found full when a record
    // arrives, exactly like a table of `length` entries, at a fifth of the
    // memory of the dump instead of eight times it.
    tables->raw = allocateTable(length / kMinRecordBytes + 1);
    if (tables->raw == nullptr) {
        return false;
    }
    tables->javaCapacity = static_cast<jint>(length / 32);
    tables->rawCapacity = static_cast<jint>(length / kMinRecordBytes + 1);
    return true;
}

void releaseMonitorTables(MonitorTables *tables) {
    releaseTable(&tables->java, tables->javaCount);
    releaseTable(&tables->raw, tables->rawCount);
}

enum DecodeOutcome {
    DUMP_DECODED,  // every record is in a table
    DUMP_STOPPED,  // the stop message is in `message` (empty when a name could not be copied)
    DUMP_FAILED,   // no memory for a record
};

// Decodes the records between begin and end into the tables, with rates
// against `interval`.
DecodeOutcome decodeDump(const unsigned char *begin, const unsigned char *end, int64_t interval, MonitorTables *tables,
                         char *message) {
    DecodeOutcome outcome = DUMP_DECODED;
    MonitorRecord *record = nullptr;  // decoded, not yet in a table
    const unsigned char *cursor = begin;
    while (outcome == DUMP_DECODED && cursor < end) {
        record = static_cast<MonitorRecord *>(lv_alloc(sizeof(MonitorRecord)));
        if (record == nullptr) {
            return DUMP_FAILED;
        }
        unsigned char kind = cursor[0];
        outcome = DUMP_STOPPED;
        if (kind == MON_JAVA && tables->javaCount == tables->javaCapacity) {
            snprintf(message, kMessageBytes, "Stopping RASK, Java Monitor Count %d\n", tables->javaCapacity);
        } else if (kind == MON_RAW && tables->rawCount == tables->rawCapacity) {
            snprintf(message, kMessageBytes, "Stopping RASK, Raw Monitor Count %d\n", tables->rawCapacity);
        } else if (kind != MON_JAVA && kind != MON_RAW) {
            snprintf(message, kMessageBytes, "Stopping RASK, Bad Data\n");
        } else {
            switch (decodeLockRecord(cursor, end, interval, record, &cursor)) {
            case LOCK_RECORD_OK:
                if (kind == MON_JAVA) {
                    tables->java[tables->javaCount++] = record;
                } else {
                    tables->raw[tables->rawCount++] = record;
                }
                record = nullptr;
                outcome = DUMP_DECODED;
                break;
            case LOCK_RECORD_TRUNCATED:
                snprintf(message, kMessageBytes, "Stopping RASK, Bad Data\n");
                break;
            case LOCK_RECORD_NAME_NO_MEMORY:
                break;  // the message buffer is still empty: an empty text
            }
        }
    }
    releaseRecord(&record);
    return outcome;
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
    MonitorTables tables = {nullptr, 0, 0, nullptr, 0, 0};
    char lineBuffer[kLineBufferBytes];
    ptrdiff_t length = (begin != nullptr && end > begin) ? end - begin : 0;
    int lineLength = 0;

    buffers->message = nullptr;
    buffers->lines = nullptr;
    if (message == nullptr || report.lines == nullptr || !takeMonitorTables(&tables, length)) {
        goto cleanup;
    }

    // "IntervalTime, %ld," on LP64; long long keeps all 64 bits where long is 32.
    lineLength = snprintf(lineBuffer, kLineBufferBytes, "IntervalTime, %lld,", static_cast<long long>(interval));
    if (!appendLine(&report, copyLine(lineBuffer, lineLength))) {
        goto cleanup;
    }

    switch (decodeDump(begin, end, interval, &tables, message)) {
    case DUMP_DECODED:
        break;
    case DUMP_STOPPED:
        // The stop message (or, when a name could not be copied, the empty
        // text) is the answer.
        result = message;
        message = nullptr;
        goto cleanup;
    case DUMP_FAILED:
        goto cleanup;
    }

    // All lines are known now: the array grows once instead of per 100 lines.
    if (!reserveLines(&report, report.count + tables.rawCount + tables.javaCount + 1) ||
        !appendMonitorLines(&report, lineBuffer, "systemMonitor", tables.raw, tables.rawCount) ||
        !appendMonitorLines(&report, lineBuffer, "javaMonitor", tables.java, tables.javaCount) ||
        !appendLine(&report, dupJavaStr("reportcomplete"))) {
        goto cleanup;
    }
    lv_dealloc(&message);
    result = join_strings(report.lines, report.count);

cleanup:
    releaseMonitorTables(&tables);
    if (report.lines != nullptr) {
        dealloc_report_lines(report.lines, report.count);
        lv_dealloc(&report.lines);
    }
    lv_dealloc(&message);
    return result;
}
