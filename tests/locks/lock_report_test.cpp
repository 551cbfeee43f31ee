// reportTovia: the lock report over small dumps built record by record.
#include "locks_fixture.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace lockstest {
namespace {

using fakevm::FakeLockRecord;
using fakevm::LockDumpBuilder;

// Kind 1 prints as javaMonitor and 2 as systemMonitor; the other kinds used here stop the report.
// The hold time is split into 32-bit halves, so 1 and 0 mean 2^32, and shows in the report only as
// a percentage and an average.
FakeLockRecord monitor(unsigned char kind, int32_t acquisitions, int32_t contended, int32_t recursive, int32_t counter4,
                       int32_t counter5, uint32_t holdUpper, uint32_t holdLower, const std::string &name) {
    FakeLockRecord r;
    r.kind = kind;
    r.acquisitions = acquisitions;
    r.contended = contended;
    r.recursive = recursive;
    r.counter4 = counter4;
    r.counter5 = counter5;
    r.holdUpper = holdUpper;
    r.holdLower = holdLower;
    r.name = name;
    return r;
}

// The count must not exceed the size of bytes, as the end iterator is not checked against it.
std::vector<unsigned char> firstBytes(const std::vector<unsigned char> &bytes, size_t count) {
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

// Fits only an interval of 1000, so the tests that use it set the clock to 1000 and leave the
// start time at 0.
const char kInterval[] = "IntervalTime, 1000,";
const char kEnd[] = "reportcomplete";
// This is the whole answer when a record cannot be read: lines of good records before it are not
// kept.
const char kBadData[] = "Stopping RASK, Bad Data\n";

struct ReportCase {
    const char *what;
    std::vector<unsigned char> dump;
    const char *expected;  // null: the report is null
    uint64_t now;
    uint64_t start;
};

std::vector<ReportCase> reportCases() {
    // Its columns work out as 10 - 0 = 10 non-recursive acquisitions; 2 contended out of those 10
    // is 20 percent; 500 held out of 1000 is 50 percent; 500 / 10 is an average hold of 50.
    const FakeLockRecord threadLock = monitor(2, 10, 2, 0, 3, 4, 0, 500, "Thread lock");
    // Rows below cut this dump and the next one short: 31 bytes or fewer give null, while 32, 35
    // and 38 bytes give the bad data text, so 32 bytes is the least that gets parsed.
    const std::vector<unsigned char> oneRaw = LockDumpBuilder().record(threadLock).bytes;
    const std::vector<unsigned char> badKind = LockDumpBuilder().record(monitor(3, 1, 0, 0, 0, 0, 0, 0, "x")).bytes;
    // With zero or negative acquisitions the rates print 0 whatever the hold time: the idle row
    // holds 900 of 1000 and still shows 0. With 4 of 4 acquisitions recursive the divisor is 0, so
    // the contended percentage and the average print 0, but the held share is still 250 of 1000,
    // 25 percent. The subtraction wraps: INT_MIN - 1 prints 2147483647.
    return {
        {"one raw monitor", oneRaw,
         "IntervalTime, 1000,"
         "systemMonitor,    20,       10,       10,        2,        0,        3,        4,    50,       50,  Thread "
         "lock,"
         "reportcomplete",
         1000, 0},
        {"one Java monitor shorter than 64 bytes is reported in full",
         LockDumpBuilder().record(monitor(1, 10, 2, 0, 3, 4, 0, 500, "java/lang/Object@1")).bytes,
         "IntervalTime, 1000,"
         "javaMonitor,    20,       10,       10,        2,        0,        3,        4,    50,       50,  "
         "java/lang/Object@1,"
         "reportcomplete",
         1000, 0},
        {"raw monitors before Java monitors whatever their counts",
         LockDumpBuilder().javaMonitor("J", 100).rawMonitor("R", 1).bytes,
         "IntervalTime, 1000,"
         "systemMonitor,     0,        1,        1,        0,        0,        0,        0,     0,        0,  R,"
         "javaMonitor,     0,      100,      100,        0,        0,        0,        0,     0,        0,  J,"
         "reportcomplete",
         1000, 0},
        {"largest acquisition count first within each kind",
         LockDumpBuilder()
             .rawMonitor("r5", 5)
             .javaMonitor("j7", 7)
             .rawMonitor("r50", 50)
             .javaMonitor("j0", 0)
             .rawMonitor("r20", 20)
             .javaMonitor("j70", 70)
             .bytes,
         "IntervalTime, 1000,"
         "systemMonitor,     0,       50,       50,        0,        0,        0,        0,     0,        0,  r50,"
         "systemMonitor,     0,       20,       20,        0,        0,        0,        0,     0,        0,  r20,"
         "systemMonitor,     0,        5,        5,        0,        0,        0,        0,     0,        0,  r5,"
         "javaMonitor,     0,       70,       70,        0,        0,        0,        0,     0,        0,  j70,"
         "javaMonitor,     0,        7,        7,        0,        0,        0,        0,     0,        0,  j7,"
         "javaMonitor,     0,        0,        0,        0,        0,        0,        0,     0,        0,  j0,"
         "reportcomplete",
         1000, 0},
        {"zero acquisitions print zero rates",
         LockDumpBuilder().record(monitor(2, 0, 7, 3, 1, 2, 0, 900, "idle")).bytes,
         "IntervalTime, 1000,"
         "systemMonitor,     0,        0,       -3,        7,        3,        1,        2,     0,        0,  idle,"
         "reportcomplete",
         1000, 0},
        {"negative acquisitions print zero rates",
         LockDumpBuilder().record(monitor(1, -5, 1, 2, 0, 0, 0, 900, "negative")).bytes,
         "IntervalTime, 1000,"
         "javaMonitor,     0,       -5,       -7,        1,        2,        0,        0,     0,        0,  negative,"
         "reportcomplete",
         1000, 0},
        {"counts wrap as 32-bit numbers", LockDumpBuilder().record(monitor(1, INT_MIN, 0, 1, 0, 0, 0, 0, "wrap")).bytes,
         "IntervalTime, 1000,"
         "javaMonitor,     0, -2147483648, 2147483647,        0,        1,        0,        0,     0,        0,  wrap,"
         "reportcomplete",
         1000, 0},
        {"all acquisitions recursive: held percentage only",
         LockDumpBuilder().record(monitor(1, 4, 3, 4, 0, 0, 0, 250, "recursive")).bytes,
         "IntervalTime, 1000,"
         "javaMonitor,     0,        4,        0,        3,        4,        0,        0,    25,        0,  recursive,"
         "reportcomplete",
         1000, 0},
        {"hold time upper 1 lower 0 is 2^32",
         LockDumpBuilder().record(monitor(2, 1, 0, 0, 0, 0, 1, 0, "big hold")).bytes,
         "IntervalTime, 4294967296,"
         "systemMonitor,     0,        1,        1,        0,        0,        0,        0,   100, 4294967296,  big "
         "hold,"
         "reportcomplete",
         4294967296ull, 0},
        {"interval below the start time is negative",
         LockDumpBuilder().record(monitor(2, 3, 1, 1, -7, INT_MAX, 0, 300, "mixed")).bytes,
         "IntervalTime, -300,"
         "systemMonitor,    50,        3,        2,        1,        1,       -7, 2147483647,  -100,      150,  mixed,"
         "reportcomplete",
         1000, 1300},
        {"empty name", LockDumpBuilder().javaMonitor("", 0).bytes,
         "IntervalTime, 1000,"
         "javaMonitor,     0,        0,        0,        0,        0,        0,        0,     0,        0,  ,"
         "reportcomplete",
         1000, 0},
        {"bad kind byte first", badKind, kBadData, 1000, 0},
        {"kind 0 after good records",
         LockDumpBuilder().rawMonitor("a", 1).javaMonitor("b", 2).record(monitor(0, 1, 0, 0, 0, 0, 0, 0, "c")).bytes,
         kBadData, 1000, 0},
        {"bad kind in a dump of exactly 32 bytes", firstBytes(badKind, 32), kBadData, 1000, 0},
        {"Java record arriving at a full Java table", LockDumpBuilder().javaMonitor("", 1).append({1}).bytes,
         "Stopping RASK, Java Monitor Count 1\n", 1000, 0},
        {"name terminator missing", LockDumpBuilder{oneRaw}.dropLast(1).bytes, kBadData, 1000, 0},
        {"fixed fields cut short", firstBytes(oneRaw, 35), kBadData, 1000, 0},
        {"fixed fields whole, name absent", firstBytes(oneRaw, 38), kBadData, 1000, 0},
        {"good record then a cut one", LockDumpBuilder().rawMonitor("a", 1).append(firstBytes(oneRaw, 20)).bytes,
         kBadData, 1000, 0},
        {"good record then a lone kind byte", LockDumpBuilder().rawMonitor("a", 1).append({2}).bytes, kBadData, 1000,
         0},
        {"shortest raw records then a lone raw kind byte: the raw table never fills",
         LockDumpBuilder().rawMonitor("", 1).rawMonitor("", 2).rawMonitor("", 3).append({2}).bytes, kBadData, 1000, 0},
        {"empty dump", {}, nullptr, 1000, 0},
        {"dump of 31 bytes", firstBytes(oneRaw, 31), nullptr, 1000, 0},
        {"dump of 1 byte", {2}, nullptr, 1000, 0},
    };
}

using LockReport = LockFixture;

TEST_F(LockReport, TableOfDumps) {
    for (const ReportCase &c : reportCases()) {
        SCOPED_TRACE(c.what);
        fakevm::setLockDump(c.dump);
        clockNow = c.now;
        // Written directly rather than through startTovia, so that a row can put the start after
        // now: 1000 - 1300 gives -300.
        tm_stt = c.start;
        Answer answer;
        std::string err = fakevm::captureStderr([&] { answer = reportAnswer(); });
        // Bad data is told in the answer alone; nothing goes to stderr.
        EXPECT_EQ(err, "");
        if (c.expected == nullptr) {
            EXPECT_TRUE(answer.isNull) << answer.text;
        } else {
            ASSERT_FALSE(answer.isNull);
            EXPECT_EQ(answer.text, c.expected);
        }
        // Checked in each row, so that the trace names the dump that left a block behind, the
        // early stops included.
        EXPECT_EQ(fakevm::outstandingBlocks(), 0) << "dump, descriptor, records, tables and lines given back";
    }
    // The rows that expect null are counted too: a dump too short to parse is turned down only
    // after the VM has been asked.
    EXPECT_EQ(static_cast<long>(fakevm::lockMonitorState().dumpEnvs.size()), static_cast<long>(reportCases().size()));
}

// Counts differing in every byte, negative ones included, come out largest
// first in both kinds, as qcmp_rask orders them.
TEST_F(LockReport, SortsCountsDifferingInEveryByte) {
    // No value occurs twice, since qsort may put equal counts in any order. INT_MAX and INT_MIN
    // together show up a comparison by subtraction, whose result would not fit in 32 bits.
    const int32_t counts[] = {0,        -1,       INT_MAX, 255,        256,    INT_MIN, 65535, 65536,
                              16777215, 16777216, -256,    0x01020304, -65536, 1,       7,     0x7f000000};
    LockDumpBuilder dump;
    for (int32_t count : counts) {
        dump.rawMonitor("r" + std::to_string(count), count).javaMonitor("j" + std::to_string(count), count);
    }
    fakevm::setLockDump(dump.bytes);
    clockNow = 1000;
    Answer answer = reportAnswer();
    ASSERT_FALSE(answer.isNull);
    // The expected order is qcmp_rask's own.
    std::vector<MonitorRecord> records(std::size(counts));
    // The table holds pointers into records, which has its full size from the start; growing it
    // later would leave them dangling.
    std::vector<MonitorRecord *> table;
    for (size_t i = 0; i < records.size(); i++) {
        records[i].acquisitions = counts[i];
        table.push_back(&records[i]);
    }
    // qsort swaps the pointers and leaves the records in place, so qcmp_rask is handed the
    // addresses of table entries.
    qsort(table.data(), table.size(), sizeof table[0], qcmp_rask);
    std::vector<int32_t> sorted;
    for (const MonitorRecord *r : table) sorted.push_back(r->acquisitions);
    // The expected order comes from the comparator itself, so these two checks tie it to largest
    // first; otherwise an ascending comparator would agree with its own report.
    ASSERT_EQ(sorted.front(), INT_MAX);
    ASSERT_EQ(sorted.back(), INT_MIN);
    for (const char *kind : {"systemMonitor, ", "javaMonitor, "}) {
        SCOPED_TRACE(kind);
        std::vector<int32_t> listed;
        // The first comma after the kind word ends that word and the next one ends the contended
        // percentage. In "systemMonitor,     0,       50," stol then skips the blanks, reads 50
        // and stops at the comma.
        for (size_t at = answer.text.find(kind); at != std::string::npos; at = answer.text.find(kind, at + 1)) {
            // The acquisition count is the third field.
            size_t comma = answer.text.find(',', answer.text.find(',', at) + 1);
            listed.push_back(static_cast<int32_t>(std::stol(answer.text.substr(comma + 1))));
        }
        EXPECT_EQ(listed, sorted);
    }
}

TEST_F(LockReport, LongNamesAreFormattedWholeAroundTheLineBuffer) {
    // A zero-count raw monitor line is 100 characters, the name and a comma.
    const size_t lineLengths[] = {999, 1000, 1001, 5000, 70000};
    for (size_t length : lineLengths) {
        SCOPED_TRACE(length);
        // There are 100 characters before the name and one comma after it, so a line of 999 takes
        // a name of 898.
        std::string name(length - 101, 'n');
        name[0] = 'A';
        name[name.size() - 1] = 'Z';
        // The short Java line that follows shows that a long line leaves the next one intact.
        fakevm::setLockDump(LockDumpBuilder().rawMonitor(name, 0).javaMonitor("after", 0).bytes);
        clockNow = 1000;
        std::string line = "systemMonitor,     0,        0,        0,        0,        0,        0,        0,     0,"
                           "        0,  " +
                           name + ",";
        ASSERT_EQ(line.size(), length);
        Answer answer = reportAnswer();
        ASSERT_FALSE(answer.isNull);
        EXPECT_EQ(answer.text, std::string(kInterval) + line +
                                   "javaMonitor,     0,        0,        0,        0,        0,        0,        0,"
                                   "     0,        0,  after," +
                                   kEnd);
    }
}

TEST_F(LockReport, IntervalRunsFromZeroBeforeAnyStart) {
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 1).bytes);
    // Nothing here writes tm_stt, so the interval is the clock value itself.
    clockNow = 987654321;
    Answer answer = reportAnswer();
    ASSERT_FALSE(answer.isNull);
    EXPECT_EQ(answer.text.rfind("IntervalTime, 987654321,systemMonitor,", 0), 0u) << answer.text;
}

TEST_F(LockReport, IntervalRunsFromTheLastStartAcrossAStop) {
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 1).bytes);
    clockNow = 100;
    startTovia();
    clockNow = 250;
    startTovia();
    clockNow = 400;
    stopTovia();
    // The interval counts from the second start: 1000 - 250 = 750. The first start would give 900
    // and the stop 600.
    clockNow = 1000;
    Answer answer = reportAnswer();
    ASSERT_FALSE(answer.isNull);
    EXPECT_EQ(answer.text.rfind("IntervalTime, 750,systemMonitor,", 0), 0u) << answer.text;
}

TEST_F(LockReport, NullWithoutCallingTheVmWhenDyingOrWithoutTheExtension) {
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 1).bytes);
    deadPhase = 1;
    EXPECT_TRUE(reportAnswer().isNull);
    EXPECT_EQ(monitor_dump_event(fakevm::jni(), nullptr), nullptr);
    EXPECT_EQ(static_cast<long>(fakevm::lockMonitorState().dumpEnvs.size()), 0);

    // The flag is cleared first, so that the next null comes from the empty slot.
    deadPhase = 0;
    dumpVMLockMonitor = nullptr;
    std::string err = fakevm::captureStderr([] { EXPECT_TRUE(reportAnswer().isNull); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(static_cast<long>(fakevm::lockMonitorState().dumpEnvs.size()), 0);
}

// The message buffer and the line array come first: a report that cannot
// have them never asks the VM for its dump, nor looks at the dying flag.
TEST_F(LockReport, WorkingBuffersAreTakenBeforeTheVmIsAsked) {
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 1).bytes);
    // The two positions are the message buffer and the line array; when the second fails, the
    // first has to be given back, which the block count checks.
    for (long failing : {1, 2}) {
        SCOPED_TRACE(failing);
        fakevm::failAllocateAt(failing);
        std::string err = fakevm::captureStderr([] { EXPECT_TRUE(reportAnswer().isNull); });
        EXPECT_NE(err.find("lumivane: OutOfMem : lv_alloc failed"), std::string::npos) << err;
        EXPECT_EQ(static_cast<long>(fakevm::lockMonitorState().dumpEnvs.size()), 0);
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    }
    // Position 0 matches no allocation, so the next report succeeds, and the counter restarts so
    // that the failed attempts are not part of the 2.
    fakevm::failAllocateAt(0);
    fakevm::resetAllocationCounters();
    long allocationsBeforeDump = -1;
    fakevm::setLockDumpHook([&] { allocationsBeforeDump = fakevm::allocateCalls(); });
    EXPECT_FALSE(reportAnswer().isNull);
    EXPECT_EQ(allocationsBeforeDump, 2) << "message buffer and line array, nothing else";
}

TEST_F(LockReport, OnlyTheDescriptorCountsNotTheAnswer) {
    fakevm::clearLockDump();
    EXPECT_TRUE(reportAnswer().isNull) << "no descriptor: no report";
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 1).bytes);
    // The VM answers with an error yet still hands over a descriptor; the report goes by the
    // descriptor and is made as usual.
    fakevm::setLockDumpResult(JVMTI_ERROR_INTERNAL);
    clockNow = 1000;
    Answer answer = reportAnswer();
    ASSERT_FALSE(answer.isNull);
    EXPECT_EQ(answer.text.rfind(kInterval, 0), 0u);
    std::vector<jvmtiEnv *> envs = fakevm::lockMonitorState().dumpEnvs;
    ASSERT_EQ(envs.size(), 2u);
    EXPECT_EQ(envs[0], fakevm::jvmti());
    EXPECT_EQ(envs[1], fakevm::jvmti());
}

TEST_F(LockReport, MonitorDumpEventHandsTheCallerTheSameText) {
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 3).javaMonitor("b", 4).bytes);
    clockNow = 1000;
    // The caller owns this text and must return it with lv_dealloc, which takes the address of the
    // pointer.
    char *text = monitor_dump_event(fakevm::jni(), nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "only the text itself";
    // The clock has not moved, so a second report has the same interval and can be compared as a
    // whole.
    Answer answer = reportAnswer();
    EXPECT_EQ(answer.text, text);
    // An ordinary report is a single line without an end; the stop texts do end in a newline.
    EXPECT_EQ(strchr(text, '\n'), nullptr);
    lv_dealloc(&text);
}

TEST_F(LockReport, FailingNewStringUtfGivesNullAndClearsTheException) {
    fakevm::setLockDump(LockDumpBuilder().rawMonitor("a", 1).bytes);
    fakevm::failJniCallAt("NewStringUTF", 1);
    // Starts non-null so that the null check cannot pass unless reportTovia returned it.
    jstring result = reinterpret_cast<jstring>(1);
    std::string err = fakevm::captureStderr([&] { result = reportTovia(); });
    EXPECT_EQ(result, nullptr);
    // A pending exception would surface in the Java caller, so null must come back alone.
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_NE(err.find("java.lang.OutOfMemoryError"), std::string::npos) << err;
}

// Every line an allocation failure may write is lv_alloc's own report.
void expectOnlyAllocationMessages(const std::string &err) {
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // The assertion must leave the function here: npos + 1 wraps to 0, and the loop would
        // start over for ever.
        ASSERT_NE(end, std::string::npos) << err;
        EXPECT_EQ(err.compare(start, 20, "lumivane: OutOfMem :"), 0) << err.substr(start, end - start);
        start = end + 1;
    }
}

struct SweepCase {
    const char *what;
    std::vector<unsigned char> dump;
};

TEST_F(LockReport, AllocationFailureSweepLeavesNoBlockAndNoPartialAnswer) {
    LockDumpBuilder many;
    // Makes 300 lines, far past the hundred named in the row below; the remainders give many equal
    // counts, which does no harm as the order is not checked here.
    for (int i = 0; i < 150; i++) {
        many.rawMonitor("raw" + std::to_string(i), i % 7).javaMonitor("java" + std::to_string(i), i % 5);
    }
    const SweepCase cases[] = {
        {"mixed monitors",
         LockDumpBuilder().rawMonitor("a", 3).javaMonitor("b", 4).rawMonitor("c", 5).javaMonitor("d", 1).bytes},
        {"lines beyond the first hundred", many.bytes},
        {"a name longer than the line buffer", LockDumpBuilder().javaMonitor(std::string(3000, 'x'), 2).bytes},
        {"stop on bad data after records", LockDumpBuilder().rawMonitor("a", 3).append({9, 0, 0, 0}).bytes},
        {"stop on a full Java table", LockDumpBuilder().javaMonitor("", 1).append({1}).bytes},
    };
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.what);
        fakevm::setLockDump(c.dump);
        clockNow = 1000;
        // Stays empty unless a run without a fault happens, and the check after the sweep then
        // fails.
        std::string full;
        int faulted = fakevm::allocationSweep([&](bool faultHit) {
            Answer answer;
            std::string err = fakevm::captureStderr([&] { answer = reportAnswer(); });
            if (!faultHit) {
                ASSERT_FALSE(answer.isNull);
                EXPECT_EQ(err, "");
                full = answer.text;
            } else {
                // Null and empty text both count as no answer; what is ruled out is a report
                // missing some of its lines.
                EXPECT_TRUE(answer.isNull || answer.text.empty()) << answer.text;
                expectOnlyAllocationMessages(err);
            }
        });
        // The message buffer and the line array are the first two allocations, so more than three
        // shows that failures also hit the work done after the VM was asked.
        EXPECT_GT(faulted, 3);
        // Two of the cases end in a stop, so both openings are accepted here.
        EXPECT_TRUE(full.rfind("IntervalTime, 1000,", 0) == 0 || full.rfind("Stopping RASK, ", 0) == 0) << full;
    }
}

}  // namespace
}  // namespace lockstest
