// Fuzzes the lock dump decoder and report. Input: an 8-byte little-endian
// interval, then the dump bytes (inputs shorter than 8 bytes are all dump,
// with an interval of 1000). The dump is decoded straight from an exact-size
// heap copy, so any read past its end is caught, and once more through the
// stand-in VM's dump extension and monitor_dump_event. Every answer must have
// one of the report's shapes and leave no agent block behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locks_test_support.h"

namespace {

[[noreturn]] void fail(const char *what, const char *text) {
    fprintf(stderr, "fuzz_locks: %s: [%s]\n", what, text == nullptr ? "(null)" : text);
    abort();
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Without allocation failures the answer is null only for dumps under 32
// bytes; otherwise the empty text never comes back.
void checkAnswer(const char *text, size_t dumpBytes, int64_t interval) {
    if (dumpBytes < 32) {
        if (text != nullptr) fail("answer for a dump under 32 bytes", text);
        return;
    }
    if (text == nullptr) fail("null answer for a dump of 32 bytes or more", text);
    std::string s = text;
    char intervalLine[40];
    snprintf(intervalLine, sizeof intervalLine, "IntervalTime, %ld,", static_cast<long>(interval));
    if (startsWith(s, intervalLine)) {
        if (!endsWith(s, "reportcomplete")) fail("report not ending in reportcomplete", text);
        std::string rest = s.substr(strlen(intervalLine));
        if (rest != "reportcomplete" && !startsWith(rest, "systemMonitor, ") && !startsWith(rest, "javaMonitor, "))
            fail("interval line not followed by a monitor line or the end mark", text);
        return;
    }
    if (s == "Stopping RASK, Bad Data\n") return;
    int capacity = 0;
    char tail = 0;
    if ((sscanf(text, "Stopping RASK, Java Monitor Count %d%c", &capacity, &tail) == 2 ||
         sscanf(text, "Stopping RASK, Raw Monitor Count %d%c", &capacity, &tail) == 2) &&
        tail == '\n' && capacity > 0)
        return;
    fail("answer of no known shape", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (lockstest::freshLockVm(), true);
    (void)ready;

    int64_t interval = 1000;
    if (size >= 8) {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; i--) bits = (bits << 8) | data[i];
        memcpy(&interval, &bits, sizeof interval);
        data += 8;
        size -= 8;
    }
    unsigned char *dump = static_cast<unsigned char *>(malloc(size == 0 ? 1 : size));
    if (size != 0) memcpy(dump, data, size);

    char *text = lockReportFromDump(dump, dump + size, interval);
    checkAnswer(text, size, interval);
    lv_dealloc(&text);
    free(dump);

    fakevm::setLockDump(std::vector<unsigned char>(data, data + size));
    // Same interval through the counter: "now" is the interval, the start 0.
    lockstest::scriptClock(static_cast<uint64_t>(interval));
    text = monitor_dump_event(fakevm::jni(), nullptr);
    checkAnswer(text, size, interval);
    lv_dealloc(&text);

    if (fakevm::outstandingBlocks() != 0 || fakevm::doubleFrees() != 0 || fakevm::foreignFrees() != 0)
        fail("agent blocks left behind or freed twice", "");
    return 0;
}
