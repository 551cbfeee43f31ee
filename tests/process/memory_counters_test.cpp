// MemoryCounterDataProvider natives over the stand-in VM's memory categories.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <string>
#include <vector>

#include "agent/globals.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_agent.h"
#include "fake_process.h"
#include "fakevm.h"
#include "process/process.h"

namespace {

using fakevm::FakeMemoryCategory;
using fakevm::kNullLink;
using fakevm::linkTo;

// Builds one scripted category. Links are byte offsets from the start of the record array, not
// indexes, so a test can point one between records or outside the array; a link left out stays
// null.
FakeMemoryCategory category(const char *name, jlong a, jlong b, jlong c, jlong d, long l1 = kNullLink,
                            long l2 = kNullLink, long l3 = kNullLink) {
    FakeMemoryCategory cat;
    cat.name = name;
    cat.counters[0] = a;
    cat.counters[1] = b;
    cat.counters[2] = c;
    cat.counters[3] = d;
    cat.links[0] = l1;
    cat.links[1] = l2;
    cat.links[2] = l3;
    return cat;
}

// Record 0 links forward to records 1 and 2 and record 1 links back to 0, so links have to be
// resolved against the whole array and not just the records already printed. INT64_MIN + 5 and -1
// check that counters are printed as signed 64-bit values.
const std::vector<FakeMemoryCategory> kThree = {
    category("JRE", 4096, 2, 8192, 3, kNullLink, linkTo(1), linkTo(2)),
    category("Classes", 100, 1, INT64_MIN + 5, -1, linkTo(0), kNullLink, linkTo(2)),
    category("Threads", 0, 0, 0, 0),
};
// A null link prints as -1 and any other as the index of its target: JRE's links null, linkTo(1),
// linkTo(2) become -1, 1, 2.
const char kThreeText[] = "memcounterinfo, JRE, 4096, 2, 8192, 3, -1, 1, 2\n"
                          "memcounterinfo, Classes, 100, 1, -9223372036854775803, -1, 0, -1, 2\n"
                          "memcounterinfo, Threads, 0, 0, 0, 0, -1, -1, -1\n";

// The fixture fills the extension slot by hand, so these tests run without the agent's start-up.
// The slot, pti and deadPhase are process-wide, which is why TearDown puts them back for whatever
// test runs next.
class MemoryCountersTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakevm::reset();
        pti = fakevm::jvmti();
        deadPhase.store(0);
        fakevm::installMemoryCategories();
        jvmtiGetMemoryCategories = fakevm::memoryCategoriesFunction();
    }
    void TearDown() override {
        jvmtiGetMemoryCategories = nullptr;
        deadPhase.store(0);
        pti = nullptr;
    }
    // Calls getMemoryCounters; the text, or "<null>"; stderr into *err.
    std::string counters(std::string *err = nullptr) {
        jstring s = nullptr;
        std::string out = fakevm::captureStderr([&] {
            s = Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_getMemoryCounters(
                fakevm::jni(), nullptr);
        });
        if (err != nullptr) *err = out;
        // These two checks run on each call, failing ones included: an error path must neither
        // leave a Java exception pending nor keep a block.
        EXPECT_FALSE(fakevm::exceptionPending());
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        return s == nullptr ? "<null>" : fakevm::stringValue(s);
    }
    jboolean supported() {
        return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_isSupported(
            fakevm::jni(), nullptr);
    }
};

TEST_F(MemoryCountersTest, ThreeCategoriesInVmOrderWithLinksAsIndexes) {
    fakevm::setMemoryCategories(kThree);
    std::string err;
    EXPECT_EQ(counters(&err), kThreeText);
    EXPECT_EQ(err, "");
    // Asked before the call log is read, so the count of two below also shows that isSupported
    // makes no query of its own.
    EXPECT_EQ(supported(), JNI_TRUE);
    // Count query first, then the read into room for exactly the total.
    std::vector<fakevm::MemoryCategoriesCall> calls = fakevm::memoryCategoriesCalls();
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].version, 1);
    EXPECT_EQ(calls[0].capacity, 0);
    EXPECT_FALSE(calls[0].buffer);
    EXPECT_FALSE(calls[0].written);
    EXPECT_TRUE(calls[0].total);
    EXPECT_EQ(calls[1].version, 1);
    EXPECT_EQ(calls[1].capacity, 3);
    EXPECT_TRUE(calls[1].buffer && calls[1].written && calls[1].total);
}

TEST_F(MemoryCountersTest, NullNameAndStrayLinks) {
    // Records are 64 bytes apart and this array has two, so linkTo(2) is just past its end. Offset
    // 72 would give index 1 by plain division, yet must print -1 because it is not the start of a
    // record.
    FakeMemoryCategory nameless = category("", INT64_MAX, INT64_MIN, 7, 8,
                                           linkTo(2),  // one past the last record
                                           64 + 8,     // the middle of record 1
                                           -64);       // before the array
    nameless.nullName = true;
    // linkTo(1) is the record's own index and counts as a valid link. Offset 63 is one byte short
    // of record 1; rounding it down to 0 would be wrong, so -1 is expected.
    fakevm::setMemoryCategories({nameless, category("B", 1, 2, 3, 4, linkTo(0), linkTo(1), 63)});
    EXPECT_EQ(counters(), "memcounterinfo, NULL, 9223372036854775807, -9223372036854775808, 7, 8, -1, -1, -1\n"
                          "memcounterinfo, B, 1, 2, 3, 4, 0, 1, -1\n");
}

TEST_F(MemoryCountersTest, NameLongerThanTheLineBufferIsKeptWhole) {
    // The short second record shows that an oversized line does not disturb the one after it.
    std::string name(3000, 'n');
    fakevm::setMemoryCategories({category(name.c_str(), 1, 2, 3, 4), category("short", 5, 6, 7, 8)});
    EXPECT_EQ(counters(), "memcounterinfo, " + name + ", 1, 2, 3, 4, -1, -1, -1\n" +
                              "memcounterinfo, short, 5, 6, 7, 8, -1, -1, -1\n");
}

// The name copy goes back before the line takes its own block: with both
// Deallocate and the line's Allocate failing, the messages show that order.
TEST_F(MemoryCountersTest, NameCopyGivenBackBeforeTheLineIsCopied) {
    MemoryCategoryRecord record = {"JRE", {1, 2, 3, 4}, {nullptr, nullptr, nullptr}};
    fakevm::failAllocateAt(2);  // 1: the name copy, 2: the line
    fakevm::failDeallocate(JVMTI_ERROR_INVALID_ENVIRONMENT);
    char *line = nullptr;
    // Called directly rather than through getMemoryCounters, so the name copy and the line are the
    // first two allocations and failAllocateAt(2) hits the line.
    std::string err = fakevm::captureStderr([&] { line = memoryCounterLine(&record, 1, 0); });
    // Deallocate works again before the checks, so the scripted failure does not outlive this
    // call.
    fakevm::failDeallocate(JVMTI_ERROR_NONE);
    EXPECT_EQ(line, nullptr);
    // The 45 bytes are the text "memcounterinfo, JRE, 1, 2, 3, 4, -1, -1, -1" with 43 characters,
    // its newline and the terminating NUL. Had the line been allocated first, the OutOfMem message
    // would lead.
    EXPECT_EQ(err, "lumivane: lv_dealloc failed to deallocate. rc=116\n"
                   "lumivane: OutOfMem : lv_alloc failed to allocate 45 bytes.\n"
                   "lumivane: lv_dealloc failed to deallocate. rc=116\n");
}

// Each row scripts one failure and gives the exact stderr text and the number of extension calls
// expected. One call means that the native gave up after the count query, two that the data read
// was made as well.
TEST_F(MemoryCountersTest, FailuresGiveNullWithTheirMessage) {
    struct Case {
        const char *what;
        void (*script)();
        const char *message;
        size_t calls;
    } cases[] = {
        {"no categories", [] { fakevm::setMemoryCategories({}); }, "", 1},
        {"count query fails", [] { fakevm::setMemoryCategoriesError(1, JVMTI_ERROR_WRONG_PHASE); },
         "lumivane: Problem querying memory categories for total: 112\n", 1},
        {"data read fails", [] { fakevm::setMemoryCategoriesError(2, JVMTI_ERROR_OUT_OF_MEMORY); },
         "lumivane: Problem querying memory categories for data: 110\n", 2},
        {"short second read", [] { fakevm::setMemoryCategoriesWriteLimit(2); },
         "lumivane: Not enough categories read. Expected 3, got 2\n", 2},
        {"categories added between the calls", [] { fakevm::setMemoryCategoriesSecondTotal(5); },
         "lumivane: Not enough categories read. Expected 5, got 3\n", 2},
        {"more written than there was room for",
         [] {
             // Claimed and total are both 4, so comparing them finds nothing missing. The result
             // must still be null, because the count query made room for just 3 records.
             fakevm::setMemoryCategoriesWrittenClaim(4);
             fakevm::setMemoryCategoriesSecondTotal(4);
         },
         "", 2},
        {"VM dies after the count query", [] { fakevm::setAfterCountQuery([] { deadPhase.store(1); }); }, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Installed afresh for each row: the expected call counts are per row, so neither the log
        // nor a scripted error may carry over.
        fakevm::installMemoryCategories();
        fakevm::setMemoryCategories(kThree);
        deadPhase.store(0);
        // Runs after the three categories are set, because the first row replaces them with an
        // empty list.
        c.script();
        std::string err;
        EXPECT_EQ(counters(&err), "<null>");
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(fakevm::memoryCategoriesCalls().size(), c.calls);
    }
}

// The dead phase is checked before any work: neither the extension nor Allocate may be called.
TEST_F(MemoryCountersTest, DeadVmIsNotAsked) {
    fakevm::setMemoryCategories(kThree);
    deadPhase.store(1);
    std::string err;
    EXPECT_EQ(counters(&err), "<null>");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fakevm::memoryCategoriesCalls().empty());
    EXPECT_EQ(fakevm::allocateCalls(), 0);
}

TEST_F(MemoryCountersTest, MissingExtension) {
    jvmtiGetMemoryCategories = nullptr;
    fakevm::setMemoryCategories(kThree);
    std::string err;
    EXPECT_EQ(supported(), JNI_FALSE);
    EXPECT_EQ(counters(&err), "<null>");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fakevm::memoryCategoriesCalls().empty());
}

TEST_F(MemoryCountersTest, NewStringFailureGivesNull) {
    fakevm::setMemoryCategories(kThree);
    // The text is complete by this point and just the Java string fails. The native has to report
    // the exception on stderr and clear it, since counters() expects none pending, and still free
    // its blocks.
    fakevm::failJniCallAt("NewStringUTF", 1);
    std::string err;
    EXPECT_EQ(counters(&err), "<null>");
    EXPECT_NE(err.find("java.lang.OutOfMemoryError"), std::string::npos) << err;
}

TEST_F(MemoryCountersTest, AllocationFailureSweep) {
    fakevm::setMemoryCategories(kThree);
    // Runs the native repeatedly with a different allocation failing, and once with none. A
    // failure at any point must give null and a message, never a shortened text.
    int faulted = fakevm::allocationSweep([&](bool) {
        jstring s = nullptr;
        std::string err = fakevm::captureStderr([&] {
            s = Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_getMemoryCounters(
                fakevm::jni(), nullptr);
        });
        if (fakevm::allocationFaultHit()) {
            EXPECT_EQ(s, nullptr);
            EXPECT_NE(err.find("lumivane: OutOfMem : lv_alloc failed to allocate"), std::string::npos) << err;
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(fakevm::stringValue(s), kThreeText);
        }
    });
    // Array, line table, three name copies, three lines, the joined text.
    EXPECT_EQ(faulted, 9);
}

// Four threads make 100 calls each, so 400 whole texts are expected. The threads just count
// matches; the checks wait until all have joined.
TEST_F(MemoryCountersTest, ConcurrentCallsEachGetTheWholeText) {
    fakevm::setMemoryCategories(kThree);
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; i++) {
                jstring s =
                    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_getMemoryCounters(
                        fakevm::jni(), nullptr);
                if (s != nullptr && fakevm::stringValue(s) == kThreeText) whole++;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(whole.load(), 400);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

// Start-up binds the slot from the VM's extension list by its identifier.
TEST(MemoryCountersStartUp, LibraryLoadBindsTheOfferedExtension) {
    releaseStartupBlocksForTest();
    resetAgentGlobalsForTest();
    fakevm::reset();
    fakevm::agent::install();
    fakevm::installMemoryCategories();
    fakevm::setMemoryCategories(kThree);
    ASSERT_EQ(JNI_OnLoad(fakevm::vm(), nullptr), JNI_VERSION_1_4);
    EXPECT_EQ(
        Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_isSupported(
            fakevm::jni(), nullptr),
        JNI_TRUE);
    jstring s =
        Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_getMemoryCounters(
            fakevm::jni(), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fakevm::stringValue(s), kThreeText);
    // Start-up blocks are released before the count, which would otherwise include them.
    releaseStartupBlocksForTest();
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    resetAgentGlobalsForTest();
    EXPECT_EQ(jvmtiGetMemoryCategories, nullptr);
}

}  // namespace
