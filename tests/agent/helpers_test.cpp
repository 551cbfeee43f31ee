// Agent memory and text helpers.
#include "agent_test_support.h"

#include <vector>

namespace {

// The allocation helpers draw on JVMTI memory, so bindPti() has to run before a test body calls
// them, and after the base SetUp.
class Helpers : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        bindPti();
    }
};

// Zero bytes answer null silently and without a call to the VM, so an empty request is not a
// failure. A negative size answers null too, but is reported with the number exactly as passed.
TEST_F(Helpers, AllocZeroAndNegative) {
    long calls = fakevm::allocateCalls();
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(lv_alloc(0), nullptr); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::allocateCalls(), calls);
    err = fakevm::captureStderr([] { EXPECT_EQ(lv_alloc(-7), nullptr); });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate -7 bytes.\n");
}

TEST_F(Helpers, AllocFailureMessageHasTheCount) {
    // The count runs from this call, so 1 refuses the very next allocation.
    fakevm::failAllocateAt(1);
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(lv_alloc(4096), nullptr); });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate 4096 bytes.\n");
}

TEST_F(Helpers, BlocksReadAsZero) {
    // Callers rely on zeroed memory, for instance for null entries in a fresh pointer table, so
    // every byte is checked. The sizes include odd ones and one well past a page.
    for (jint size : {1, 7, 64, 100000}) {
        unsigned char *b = static_cast<unsigned char *>(lv_alloc(size));
        ASSERT_NE(b, nullptr);
        for (jint i = 0; i < size; i++) ASSERT_EQ(b[i], 0) << "byte " << i << " of " << size;
        // lv_dealloc takes the address of the variable, not the block, which lets it set the
        // variable to null once the block is released.
        lv_dealloc(&b);
        EXPECT_EQ(b, nullptr);
    }
}

TEST_F(Helpers, DeallocNullAndTwice) {
    char *p = nullptr;
    long calls = fakevm::deallocateCalls();
    // Both forms accept null: the one that takes a variable holding null and the raw one that
    // takes the block itself. Neither may reach the VM or print.
    std::string err = fakevm::captureStderr([&] {
        lv_dealloc(&p);
        lv_dealloc_raw(nullptr);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::deallocateCalls(), calls);

    p = static_cast<char *>(lv_alloc(8));
    lv_dealloc(&p);
    EXPECT_EQ(p, nullptr);
    // The first release left p null, so this second one has nothing to do. The counter therefore
    // rises by one, not two, and a repeated release cannot free a block twice.
    lv_dealloc(&p);
    EXPECT_EQ(fakevm::deallocateCalls(), calls + 1);
}

TEST_F(Helpers, DeallocFailureKeepsVariable) {
    char *p = static_cast<char *>(lv_alloc(8));
    char *held = p;
    // JVMTI_ERROR_INVALID_ENVIRONMENT is 116, the rc in the expected line. A refused release must
    // leave p pointing at its block. Were it nulled, the last pointer to memory still held would
    // be lost and the retry below could not succeed.
    fakevm::failDeallocate(JVMTI_ERROR_INVALID_ENVIRONMENT);
    std::string err = fakevm::captureStderr([&] { lv_dealloc(&p); });
    EXPECT_EQ(err, "lumivane: lv_dealloc failed to deallocate. rc=116\n");
    EXPECT_EQ(p, held);
    fakevm::failDeallocate(JVMTI_ERROR_NONE);
    lv_dealloc(&p);
    EXPECT_EQ(p, nullptr);
}

// Null is copied as the four letters NULL, so callers always have text to print or join. The empty
// string gets a block of its own as well, and the caller releases each copy with lv_dealloc.
TEST_F(Helpers, DupJavaStr) {
    const char *texts[] = {nullptr, "", "abc", "with\ttab and \xc3\xa9"};
    for (const char *t : texts) {
        SCOPED_TRACE(t != nullptr ? t : "(null)");
        char *copy = dupJavaStr(t);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, t);
        EXPECT_STREQ(copy, t != nullptr ? t : "NULL");
        lv_dealloc(&copy);
    }
}

// Null entries add nothing, and the count, not the table, decides where joining stops: {a, null,
// bc} gives "abc" with count 3 but "a" with count 2. A count of zero or below gives an empty
// string rather than null, and the caller still owns that block.
TEST_F(Helpers, JoinStrings) {
    char a[] = "a", bc[] = "bc", def[] = "def";
    struct Case {
        std::vector<char *> lines;
        jint count;
        const char *joined;
    } cases[] = {
        {{a, nullptr, bc}, 3, "abc"}, {{a, nullptr, bc}, 0, ""},   {{a, nullptr, bc}, -2, ""},
        {{a, nullptr, bc}, 2, "a"},   {{nullptr, nullptr}, 2, ""}, {{def, a, def}, 3, "defadef"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.joined);
        long calls = fakevm::allocateCalls();
        char *j = join_strings(c.lines.data(), c.count);
        ASSERT_NE(j, nullptr);
        EXPECT_STREQ(j, c.joined);
        EXPECT_EQ(fakevm::allocateCalls(), calls + 1) << "one block whatever the number of lines";
        lv_dealloc(&j);
    }
    // A null table with a positive count must not be read. It counts as having no lines and still
    // yields a block to release.
    char *none = join_strings(nullptr, 3);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    lv_dealloc(&none);
}

TEST_F(Helpers, JoinManyLines) {
    std::vector<char *> lines;
    std::string expected;
    for (int i = 0; i < 1000; i++) {
        lines.push_back(lv_format_line("line %d\n", i));
        expected += "line " + std::to_string(i) + "\n";
    }
    // Joining copies the text and leaves the lines with their owner, so the result and the 1000
    // lines are released separately. The table here belongs to the vector, which is why only its
    // entries are given to dealloc_report_lines.
    char *j = join_strings(lines.data(), static_cast<jint>(lines.size()));
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(std::string(j), expected);
    lv_dealloc(&j);
    dealloc_report_lines(lines.data(), static_cast<jint>(lines.size()));
}

TEST_F(Helpers, DeallocReportLines) {
    // The block arrives zeroed, so after three entries are filled the fourth is still null. The
    // second dealloc_report_lines call below depends on that.
    char **table = static_cast<char **>(lv_alloc(4 * sizeof(char *)));
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 3; i++) table[i] = dupJavaStr("x");
    dealloc_report_lines(table, 2);
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(table[1], nullptr);
    EXPECT_STREQ(table[2], "x") << "entries past the count are kept";
    dealloc_report_lines(table, 4);  // null entries are passed over
    EXPECT_EQ(table[2], nullptr);
    // Of the four blocks taken, the three strings are gone by now. The table is a separate block
    // that its owner has to release with lv_dealloc.
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "the table itself stays";
    dealloc_report_lines(nullptr, 5);
    lv_dealloc(&table);
}

TEST_F(Helpers, ReallocGrowsAndKeepsEntries) {
    void **table = static_cast<void **>(lv_alloc(100 * sizeof(void *)));
    ASSERT_NE(table, nullptr);
    std::vector<int> values(100);
    // Each entry points at a different int, so an entry that was lost, moved or copied twice would
    // show up in the comparison.
    for (int i = 0; i < 100; i++) table[i] = &values[i];
    // Growing takes a new zeroed block, carries the 100 old entries over, releases the old block
    // and stores the new address in table. Pointers to the old block held elsewhere are dead after
    // this.
    void **grown = lv_realloc_ptr_array(&table, 100, 200);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(table, grown);
    for (int i = 0; i < 100; i++) EXPECT_EQ(grown[i], &values[i]) << i;
    for (int i = 100; i < 200; i++) EXPECT_EQ(grown[i], nullptr) << i;
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "old table given back";

    // A new count that is smaller or equal changes nothing: the same table comes back, so the call
    // can be made without checking first whether growth is needed.
    EXPECT_EQ(lv_realloc_ptr_array(&table, 200, 100), grown);
    EXPECT_EQ(lv_realloc_ptr_array(&table, 200, 200), grown);
    EXPECT_EQ(table, grown);
    lv_dealloc(&table);
}

TEST_F(Helpers, ReallocFromNoTable) {
    void **table = nullptr;
    // A null table with an old count of 0 makes this a first allocation, so a caller can start
    // from nothing and grow through the same function.
    void **t = lv_realloc_ptr_array(&table, 0, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(table, t);
    EXPECT_EQ(t[0], nullptr);
    EXPECT_EQ(t[2], nullptr);
    lv_dealloc(&table);
}

// A failed growth keeps the old table, and every entry, in the variable.
TEST_F(Helpers, ReallocFailureKeepsOldTable) {
    char **lines = static_cast<char **>(lv_alloc(2 * sizeof(char *)));
    ASSERT_NE(lines, nullptr);
    lines[0] = dupJavaStr("one");
    lines[1] = dupJavaStr("two");
    char **held = lines;
    // Armed after the table and both strings exist, so the failure hits the new table of four
    // entries. With 8-byte pointers the message names 32 bytes.
    fakevm::failAllocateAt(1);
    std::string err = fakevm::captureStderr(
        [&] { EXPECT_EQ(lv_realloc_ptr_array(reinterpret_cast<void ***>(&lines), 2, 4), nullptr); });
    EXPECT_EQ(err,
              "lumivane: OutOfMem : lv_alloc failed to allocate " + std::to_string(4 * sizeof(char *)) + " bytes.\n");
    EXPECT_EQ(lines, held);
    EXPECT_STREQ(lines[0], "one");
    EXPECT_STREQ(lines[1], "two");
    // The null result only means that no growth took place. The old table and its strings are
    // still owned by the caller and have to be released as usual.
    dealloc_report_lines(lines, 2);
    lv_dealloc(&lines);
}

TEST_F(Helpers, ReallocBeyondJint) {
    // With 8-byte pointers, 0x7fffffff entries need 17179869176 bytes, more than a jint can
    // express. The size must be refused rather than cut down to 32 bits, which could produce a
    // block far too small for the entries.
    void **table = nullptr;
    std::string err = fakevm::captureStderr([&] { EXPECT_EQ(lv_realloc_ptr_array(&table, 0, 0x7fffffff), nullptr); });
    EXPECT_EQ(err.rfind("lumivane: OutOfMem : ", 0), 0u) << err;
    EXPECT_EQ(table, nullptr);
}

// The result is 1 when an exception was pending, and by then it has been described and cleared.
// With nothing pending it is 0, and ExceptionDescribe is not called at all.
TEST_F(Helpers, ExceptionCheck) {
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(ExceptionCheck(fakevm::jni()), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::jniCalls("ExceptionDescribe"), 0);

    fakevm::throwNew("java/lang/IllegalArgumentException", "bad");
    err = fakevm::captureStderr([] { EXPECT_EQ(ExceptionCheck(fakevm::jni()), 1); });
    EXPECT_EQ(err, "Exception in thread \"main\" java.lang.IllegalArgumentException: bad\n");
    EXPECT_FALSE(fakevm::exceptionPending());
}

// One rule for every table: refused before the VM is asked when it does not
// fit one allocation, with one message form; otherwise a zero-filled block.
TEST_F(Helpers, ArrayAllocationOneRuleOneMessage) {
    struct Case {
        jlong count;
        size_t elementSize;
        bool block;           // a block comes back
        const char *message;  // what is written ("" for nothing)
    };
    // 0x7fffffff / 8 is 268435455, and times 8 that is 2147483640, which still fits a jint. One
    // entry more makes 2147483648 and is refused. With 24-byte entries 89478486 is the first count
    // refused. The count 4294967296 would turn into 0 if narrowed to 32 bits, so it has to be
    // judged as a jlong.
    const Case cases[] = {
        {3, 8, true, ""},
        {0, 8, false, ""},
        {-1, 8, false, "lumivane: OutOfMem : the tester cannot hold -1 widgets.\n"},
        {0x7fffffff / 8, 8, true, ""},  // the largest table of 8-byte entries
        {0x7fffffff / 8 + 1, 8, false, "lumivane: OutOfMem : the tester cannot hold 268435456 widgets.\n"},
        {0x7fffffff / 24 + 1, 24, false, "lumivane: OutOfMem : the tester cannot hold 89478486 widgets.\n"},
        {0x100000000ll, 1, false, "lumivane: OutOfMem : the tester cannot hold 4294967296 widgets.\n"},
    };
    // A VM that refuses blocks above 64 KiB: a table that passes the rule
    // but is large reaches the VM (and is refused by it) instead.
    fakevm::failAllocateAbove(65536);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        long calls = fakevm::allocateCalls();
        void *block = nullptr;
        std::string err =
            fakevm::captureStderr([&] { block = lv_alloc_array(c.count, c.elementSize, "the tester", "widgets"); });
        // Computed in double because the count may be negative: -1 times 8 stays -8 and is not
        // large, whereas converted to size_t it would wrap to a huge number.
        bool large = static_cast<double>(c.count) * static_cast<double>(c.elementSize) > 65536;
        bool refused = c.message[0] != '\0';
        // Zero entries and refused counts stop before the VM, so only the remaining cases add a
        // call.
        EXPECT_EQ(fakevm::allocateCalls() - calls, refused || c.count == 0 ? 0 : 1) << "asked of the VM";
        // The 268435455-entry table passes the rule, then meets the 64 KiB limit set above. Its
        // message comes from lv_alloc, not from the tester, and its block column is not consulted.
        if (!refused && large) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(err.rfind("lumivane: OutOfMem : lv_alloc failed to allocate", 0), 0u) << err;
            continue;
        }
        EXPECT_EQ(block != nullptr, c.block);
        EXPECT_EQ(err, c.message);
        if (block != nullptr) {
            const unsigned char *bytes = static_cast<const unsigned char *>(block);
            for (size_t i = 0; i < static_cast<size_t>(c.count) * c.elementSize; i++) ASSERT_EQ(bytes[i], 0);
        }
        lv_dealloc(&block);
    }
    // A negative limit switches the refusal off again. The typed form takes the entry size from
    // its template argument and hands back a table of that type.
    fakevm::failAllocateAbove(-1);
    char **lines = lv_alloc_table<char *>(4, "the tester", "lines");
    ASSERT_NE(lines, nullptr);
    for (int i = 0; i < 4; i++) EXPECT_EQ(lines[i], nullptr);
    lv_dealloc(&lines);
}

// The room asked for is what JVMTI handed out plus the caller's margin, held
// at HotSpot's default limit per request (65 536), which the VM counts on
// top of the live references, so it still covers them. Nothing handed out:
// nothing asked. A VM set to a lower limit is asked again at half until it
// grants, and nothing is written.
TEST_F(Helpers, LocalRefRoomIsWhatWasHandedOutPlusTheMarginWithinTheVMsLimit) {
    struct Case {
        jint limit;  // the VM's most per request, 0 for none
        jlong handedOut;
        jint margin;
        long calls;  // EnsureLocalCapacity calls made
        jint asked;  // the capacity asked for last, when a call was made
    };
    const Case cases[] = {
        {0, 0, 16, 0, 0},
        {0, -3, 16, 0, 0},
        {0, 1, 0, 1, 1},
        {0, 40, 32, 1, 72},
        {0, 65520, 16, 1, LV_LARGEST_LOCAL_REF_REQUEST},
        {0, 100000, 16, 1, LV_LARGEST_LOCAL_REF_REQUEST},
        {0, 0x7fffffffll + 5, 32, 1, LV_LARGEST_LOCAL_REF_REQUEST},
        {65536, 101886, 32, 1, LV_LARGEST_LOCAL_REF_REQUEST},
        {16384, 16000, 16, 1, 16016},
        {16384, 100000, 16, 3, 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << " " << c.handedOut);
        fakevm::setMaxLocalCapacity(c.limit);
        long before = fakevm::jniCalls("EnsureLocalCapacity");
        std::string err = fakevm::captureStderr([&] { ensureLocalRefRoom(fakevm::jni(), c.handedOut, c.margin); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(fakevm::jniCalls("EnsureLocalCapacity") - before, c.calls);
        if (c.calls > 0) {
            EXPECT_EQ(fakevm::lastEnsureLocalCapacity(), c.asked);
        }
        EXPECT_FALSE(fakevm::exceptionPending());
    }
    fakevm::setMaxLocalCapacity(0);
    // A refusal with an exception is described, cleared, and the smaller
    // request that follows is granted.
    fakevm::failJniCallAt("EnsureLocalCapacity", 1);
    std::string err = fakevm::captureStderr([] { ensureLocalRefRoom(fakevm::jni(), 1000, 16); });
    EXPECT_EQ(err, "Exception in thread \"main\" java.lang.OutOfMemoryError: fakevm: injected failure\n");
    EXPECT_EQ(fakevm::lastEnsureLocalCapacity(), 508);
    EXPECT_FALSE(fakevm::exceptionPending());
    // A VM that grants no room at all is named once, and the caller goes on.
    fakevm::setMaxLocalCapacity(1);
    long before = fakevm::jniCalls("EnsureLocalCapacity");
    err = fakevm::captureStderr([] { ensureLocalRefRoom(fakevm::jni(), 300, 16); });
    EXPECT_EQ(err, "lumivane: the VM grants no JNI local reference room (316 asked)\n");
    EXPECT_EQ(fakevm::jniCalls("EnsureLocalCapacity") - before, 4);  // 316, 158, 79, 39
    EXPECT_FALSE(fakevm::exceptionPending());
}

// A report's text becomes one Java string; a text that cannot become one
// answers null with nothing pending and no reference left behind.
TEST_F(Helpers, ReportToJavaString) {
    // Null text answers null without asking the VM for a string, so a report that could not be
    // built can be passed straight on.
    long strings = fakevm::jniCalls("NewStringUTF");
    EXPECT_EQ(reportToJavaString(fakevm::jni(), nullptr), nullptr);
    EXPECT_EQ(fakevm::jniCalls("NewStringUTF"), strings);

    char text[] = "heapused,12\n";
    jstring s = reportToJavaString(fakevm::jni(), text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fakevm::stringValue(s), "heapused,12\n");
    EXPECT_STREQ(text, "heapused,12\n") << "the text stays the caller's, unchanged";
    fakevm::jni()->DeleteLocalRef(s);

    // Counted after the first string's reference is deleted, so that a reference leaked by the
    // failing call would show as a difference.
    long refs = fakevm::liveLocalRefs();
    fakevm::failJniCallAt("NewStringUTF", 1);
    std::string err = fakevm::captureStderr([&] { s = reportToJavaString(fakevm::jni(), text); });
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(err, "Exception in thread \"main\" java.lang.OutOfMemoryError: fakevm: injected failure\n");
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(fakevm::liveLocalRefs(), refs);
}

// The line comes first, then the VM's description; nothing without an exception.
TEST_F(Helpers, ReportJavaExceptionWritesItsLineFirst) {
    // The return value tells whether an exception was pending. When it is false the given line is
    // not written, so callers can call this after any JNI step without testing first.
    std::string err = fakevm::captureStderr([] { EXPECT_FALSE(reportJavaException(fakevm::jni(), "never")); });
    EXPECT_EQ(err, "");
    fakevm::throwNew("java/lang/ArrayIndexOutOfBoundsException", "7");
    err = fakevm::captureStderr([] { EXPECT_TRUE(reportJavaException(fakevm::jni(), "copying failed.")); });
    EXPECT_EQ(err,
              "lumivane: copying failed.\nException in thread \"main\" java.lang.ArrayIndexOutOfBoundsException: 7\n");
    EXPECT_FALSE(fakevm::exceptionPending());
}

// Both conversions work in place on the caller's buffer. Here they must leave ASCII and the
// two-byte UTF-8 letter as they are, and accept null.
TEST_F(Helpers, CharacterSetConversionsLeaveTextAlone) {
    char text[] = "Abc xyz \xc3\xa9 123";
    force2Native(text);
    EXPECT_STREQ(text, "Abc xyz \xc3\xa9 123");
    native2Java(text);
    EXPECT_STREQ(text, "Abc xyz \xc3\xa9 123");
    force2Native(nullptr);
    native2Java(nullptr);
}

TEST_F(Helpers, FormatLineOfAnyLength) {
    // The finished line is five characters longer than the body, so 999 and 1000 give 1004 and
    // 1005. No length may be cut, up to 70005.
    for (size_t n : {size_t(0), size_t(10), size_t(999), size_t(1000), size_t(5000), size_t(70000)}) {
        std::string body(n, 'q');
        char *line = lv_format_line("[%s|%d]", body.c_str(), 42);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line), "[" + body + "|42]");
        lv_dealloc(&line);
    }
}

TEST_F(Helpers, FormatLineWithoutMemory) {
    fakevm::failAllocateAt(1);
    char *line = nullptr;
    // The text abc=12345 has 9 characters, and with the terminator that makes the 10 bytes in the
    // message: the block is sized to the formatted line.
    std::string err = fakevm::captureStderr([&] { line = lv_format_line("%s=%d", "abc", 12345); });
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate 10 bytes.\n");
}

}  // namespace
