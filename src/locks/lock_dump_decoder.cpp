// Decoding of one lock monitor dump record and the order of the report.
#include "agent/text.h"
#include "locks/locks.h"

#include <arpa/inet.h>

#include <cstring>

// Turns the bytes of one dump record into a MonitorRecord and supplies the comparison that ranks
// such records. Decoding first proves that the fixed fields and the name's terminator lie before
// the end, then reads big-endian words through the two read helpers, copies the name, and last
// derives the rates from the fields just stored.
void dump_read(void *destination, const unsigned char *source, size_t bytes) { memcpy(destination, source, bytes); }

// Copies the bytes out first because names of varying length leave the next record at any
// alignment.
uint32_t dump_read_u4(const unsigned char *source) {
    uint32_t value;
    dump_read(&value, source, sizeof value);
    return ntohl(value);
}

// The counts keep the 32 bits as read, taken as signed.
static int32_t asSigned(uint32_t bits) {
    int32_t value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

LockRecordOutcome decodeLockRecord(const unsigned char *cursor, const unsigned char *end, int64_t interval,
                                   MonitorRecord *record, const unsigned char **next) {
    size_t available = static_cast<size_t>(end - cursor);
    // With 38 fixed bytes, the shortest record that passes has 39: an empty name and its
    // terminator.
    if (available <= LOCK_RECORD_FIXED_BYTES) {
        return LOCK_RECORD_TRUNCATED;  // not even room for the name's terminator
    }
    const unsigned char *name = cursor + LOCK_RECORD_FIXED_BYTES;
    const void *terminator = memchr(name, 0, static_cast<size_t>(end - name));
    if (terminator == nullptr) {
        return LOCK_RECORD_TRUNCATED;
    }

    // These two stay unsigned as well, for the subtraction below.
    uint32_t acquisitions = dump_read_u4(cursor + 2);
    uint32_t recursive = dump_read_u4(cursor + 10);
    record->acquisitions = asSigned(acquisitions);
    record->contendedAcquisitions = asSigned(dump_read_u4(cursor + 6));
    record->recursiveAcquisitions = asSigned(recursive);
    record->counter4 = asSigned(dump_read_u4(cursor + 14));
    record->counter5 = asSigned(dump_read_u4(cursor + 18));
    record->holdTimeUpper = dump_read_u4(cursor + 22);
    record->holdTimeLower = dump_read_u4(cursor + 26);
    // Wraps as 32-bit arithmetic does, without signed overflow.
    record->nonRecursiveAcquisitions = asSigned(acquisitions - recursive);

    // From here the record owns the name copy. If the copy fails, *next is left untouched.
    record->name = dupJavaStr(reinterpret_cast<const char *>(name));
    if (record->name == nullptr) {
        return LOCK_RECORD_NAME_NO_MEMORY;
    }
    *next = static_cast<const unsigned char *>(terminator) + 1;

    // Otherwise the rates keep the zeros the caller filled in.
    if (record->acquisitions > 0) {
        record->holdTime = record->holdTimeUpper * 4294967296.0 + record->holdTimeLower;
        record->heldPercent = record->holdTime * 100.0 / static_cast<double>(interval);
        // Guards the divisions: 10 acquisitions, 4 of them recursive, leave 6, so 3 contended ones
        // give 50 percent.
        if (record->nonRecursiveAcquisitions > 0) {
            double nonRecursive = record->nonRecursiveAcquisitions;
            record->averageHoldTime = record->holdTime / nonRecursive;
            record->contendedPercent = record->contendedAcquisitions * 100.0 / nonRecursive;
        }
    }
    return LOCK_RECORD_OK;
}

int qcmp_rask(const void *a, const void *b) {
    const MonitorRecord *first = *static_cast<const MonitorRecord *const *>(a);
    const MonitorRecord *second = *static_cast<const MonitorRecord *const *>(b);
    // Compared rather than subtracted, since a difference of two 32-bit counts can overflow.
    if (first->acquisitions > second->acquisitions) {
        return -1;
    }
    if (first->acquisitions < second->acquisitions) {
        return 1;
    }
    return 0;
}
