// Lock monitoring: the switch of the VM's lock monitor (startTovia /
// stopTovia), the cycle counter that times it, and the lock report
// (reportTovia) decoded from the VM's lock monitor dump.
#ifndef LUMIVANE_LOCKS_H
#define LUMIVANE_LOCKS_H

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Cycle counter. On PowerPC the 64-bit time base (ticks); elsewhere the
// monotonic clock in nanoseconds. Only differences of two readings matter.
uint64_t getPlatformCycles();
// Stores getPlatformCycles() into *out and returns it.
uint64_t getCycles(uint64_t *out);
// The processor number is ignored; every caller passes 0.
uint64_t read_cycles_on_processor(int processor);

// One half of a split 64-bit counter, read by readSplitCounter.
typedef uint32_t (*lvCounterHalfFn)(void *context);
// Reads upper, lower, upper until both upper readings agree, so that a carry
// between the halves never yields a torn value; returns upper:lower. The
// PowerPC time base is read through it; tests inject scripted halves.
uint64_t readSplitCounter(lvCounterHalfFn upper, lvCounterHalfFn lower, void *context);

// The platform counter itself. getPlatformCycles (locks/platform_cycles.cpp,
// an object of its own so that a test program can link a scripted clock in
// its place) answers it.
uint64_t platformCounter();

// Cycle count taken at the last startTovia; 0 before the first. Written by
// the start only, read by the report.
extern std::atomic<uint64_t> tm_stt;

// ---------------------------------------------------------------------------
// Lock monitor dump. Records lie back to back between begin and end:
// kind(1) pad(1) acquisitions(4) contended(4) recursive(4) counter4(4)
// counter5(4) holdUpper(4) holdLower(4) unused(8) name(NUL-terminated),
// every four-byte field big-endian.
enum { MON_JAVA = 1, MON_RAW = 2 };
enum { LOCK_RECORD_FIXED_BYTES = 38 };  // bytes before the name

struct MonitorRecord {
    double contendedPercent;
    double heldPercent;
    double averageHoldTime;
    int32_t acquisitions;
    int32_t recursiveAcquisitions;
    int32_t nonRecursiveAcquisitions;
    int32_t contendedAcquisitions;
    int32_t counter4;
    int32_t counter5;
    char *name;  // owned, from dupJavaStr
    uint32_t holdTimeLower;
    uint32_t holdTimeUpper;
    double holdTime;
};

// Descriptor handed out by the dump extension: the addresses of begin and
// end (one past the last byte) of the dump data, each an 8-byte word
// whatever the pointer size.
struct LockDumpDescriptor {
    uint64_t begin;
    uint64_t end;
};

void dump_read(void *destination, const unsigned char *source, size_t bytes);
uint32_t dump_read_u4(const unsigned char *source);

enum LockRecordOutcome {
    LOCK_RECORD_OK,
    LOCK_RECORD_TRUNCATED,       // fixed fields or name terminator past end
    LOCK_RECORD_NAME_NO_MEMORY,  // the name could not be copied
};
// Decodes the record at cursor (cursor < end, kind byte already checked) into
// the zero-filled *record, with the rates against `interval`; *next gets the
// byte after the name's terminator. Reads nothing at or beyond end.
LockRecordOutcome decodeLockRecord(const unsigned char *cursor, const unsigned char *end, int64_t interval,
                                   MonitorRecord *record, const unsigned char **next);

// qsort comparator over table entries (MonitorRecord *): larger acquisition
// count first. It defines the order of the report's monitor lines, which the
// report reaches with a radix sort over the counts (lock_sort.cpp).
int qcmp_rask(const void *a, const void *b);

// The whole lock report (or a stop message, or an empty text) as one agent
// allocation the caller gives back; null when there is none.
char *monitor_dump_event(JNIEnv *jni, jobject receiver);

// Working buffers of one report: the message buffer (the stop message, or
// the empty text) and the line array. They are taken before the VM is asked
// for its dump, so that a report that cannot be made never costs the VM the
// statistics it hands out.
struct LockReportBuffers {
    char *message;
    char **lines;
};
// Both buffers, or false with none (lv_alloc reports the failure).
bool takeLockReportBuffers(LockReportBuffers *buffers);
// Gives back what is left of them; accepts buffers already given back.
void releaseLockReportBuffers(LockReportBuffers *buffers);

// Report of the dump between begin and end with the given interval, without
// calling the VM: the part of monitor_dump_event after the dump was fetched.
// Consumes *buffers (taken with takeLockReportBuffers) on every outcome; the
// dump stays the caller's.
char *lockReportFromDumpWith(LockReportBuffers *buffers, const unsigned char *begin, const unsigned char *end,
                             int64_t interval);
// The same with buffers of its own; null when they cannot be had.
char *lockReportFromDump(const unsigned char *begin, const unsigned char *end, int64_t interval);

#endif
