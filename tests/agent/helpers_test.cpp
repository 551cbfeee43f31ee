// Agent memory and text helpers.
#include "agent_test_support.h"

#include <vector>

namespace {

class Helpers : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        bindPti();
    }
};

TEST_F(Helpers, AllocZeroAndNegative) {
    long calls = fakevm::allocateCalls();
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(lv_alloc(0), nullptr); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::allocateCalls(), calls);
    err = fakevm::captureStderr([] { EXPECT_EQ(lv_alloc(-7), nullptr); });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate -7 bytes.\n");
}

TEST_F(Helpers, AllocFailureMessageHasTheCount) {
    fakevm::failAllocateAt(1);
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(lv_alloc(4096), nullptr); });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate 4096 bytes.\n");
}

TEST_F(Helpers, BlocksReadAsZero) {
    for (jint size : {1, 7, 64, 100000}) {
        unsigned char *b = static_cast<unsigned char *>(lv_alloc(size));
        ASSERT_NE(b, nullptr);
        for (jint i = 0; i < size; i++) ASSERT_EQ(b[i], 0) << "byte " << i << " of " << size;
        lv_dealloc(&b);
        EXPECT_EQ(b, nullptr);
    }
}

TEST_F(Helpers, DeallocNullAndTwice) {
    char *p = nullptr;
    long calls = fakevm::deallocateCalls();
    std::string err = fakevm::captureStderr([&] {
        lv_dealloc(&p);
        lv_dealloc_raw(nullptr);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::deallocateCalls(), calls);

    p = static_cast<char *>(lv_alloc(8));
    lv_dealloc(&p);
    EXPECT_EQ(p, nullptr);
    lv_dealloc(&p);
    EXPECT_EQ(fakevm::deallocateCalls(), calls + 1);
}

TEST_F(Helpers, DeallocFailureKeepsVariable) {
    char *p = static_cast<char *>(lv_alloc(8));
    char *held = p;
    fakevm::failDeallocate(JVMTI_ERROR_INVALID_ENVIRONMENT);
    std::string err = fakevm::captureStderr([&] { lv_dealloc(&p); });
    EXPECT_EQ(err, "lumivane: lv_dealloc failed to deallocate. rc=116\n");
    EXPECT_EQ(p, held);
    fakevm::failDeallocate(JVMTI_ERROR_NONE);
    lv_dealloc(&p);
    EXPECT_EQ(p, nullptr);
}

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

TEST_F(Helpers, JoinStrings) {
    char a[] = "a", bc[] = "bc", def[] = "def";
    struct Case {
        std::vector<char *> lines;
        jint count;
        const char *joined;
    } cases[] = {
        {{a, nullptr, bc}, 3, "abc"},
        {{a, nullptr, bc}, 0, ""},
        {{a, nullptr, bc}, -2, ""},
        {{a, nullptr, bc}, 2, "a"},
        {{nullptr, nullptr}, 2, ""},
        {{def, a, def}, 3, "defadef"},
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
    char *j = join_strings(lines.data(), static_cast<jint>(lines.size()));
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(std::string(j), expected);
    lv_dealloc(&j);
    dealloc_report_lines(lines.data(), static_cast<jint>(lines.size()));
}

TEST_F(Helpers, DeallocReportLines) {
    char **table = static_cast<char **>(lv_alloc(4 * sizeof(char *)));
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 3; i++) table[i] = dupJavaStr("x");
    dealloc_report_lines(table, 2);
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(table[1], nullptr);
    EXPECT_STREQ(table[2], "x") << "entries past the count are kept";
    dealloc_report_lines(table, 4);  // null entries are passed over
    EXPECT_EQ(table[2], nullptr);
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "the table itself stays";
    dealloc_report_lines(nullptr, 5);
    lv_dealloc(&table);
}

TEST_F(Helpers, ReallocGrowsAndKeepsEntries) {
    void **table = static_cast<void **>(lv_alloc(100 * sizeof(void *)));
    ASSERT_NE(table, nullptr);
    std::vector<int> values(100);
    for (int i = 0; i < 100; i++) table[i] = &values[i];
    void **grown = lv_realloc_ptr_array(&table, 100, 200);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(table, grown);
    for (int i = 0; i < 100; i++) EXPECT_EQ(grown[i], &values[i]) << i;
    for (int i = 100; i < 200; i++) EXPECT_EQ(grown[i], nullptr) << i;
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "old table given back";

    EXPECT_EQ(lv_realloc_ptr_array(&table, 200, 100), grown);
    EXPECT_EQ(lv_realloc_ptr_array(&table, 200, 200), grown);
    EXPECT_EQ(table, grown);
    lv_dealloc(&table);
}

TEST_F(Helpers, ReallocFromNoTable) {
    void **table = nullptr;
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
    fakevm::failAllocateAt(1);
    std::string err = fakevm::captureStderr([&] {
        EXPECT_EQ(lv_realloc_ptr_array(reinterpret_cast<void ***>(&lines), 2, 4), nullptr);
    });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate " + std::to_string(4 * sizeof(char *)) +
                       " bytes.\n");
    EXPECT_EQ(lines, held);
    EXPECT_STREQ(lines[0], "one");
    EXPECT_STREQ(lines[1], "two");
    dealloc_report_lines(lines, 2);
    lv_dealloc(&lines);
}

TEST_F(Helpers, ReallocBeyondJint) {
    void **table = nullptr;
    std::string err = fakevm::captureStderr([&] { EXPECT_EQ(lv_realloc_ptr_array(&table, 0, 0x7fffffff), nullptr); });
    EXPECT_EQ(err.rfind("lumivane: OutOfMem : ", 0), 0u) << err;
    EXPECT_EQ(table, nullptr);
}

TEST_F(Helpers, ExceptionCheck) {
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(ExceptionCheck(fakevm::jni()), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::jniCalls("ExceptionDescribe"), 0);

    fakevm::throwNew("java/lang/IllegalArgumentException", "bad");
    err = fakevm::captureStderr([] { EXPECT_EQ(ExceptionCheck(fakevm::jni()), 1); });
    EXPECT_EQ(err, "Exception in thread \"main\" java.lang.IllegalArgumentException: bad\n");
    EXPECT_FALSE(fakevm::exceptionPending());
}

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
    std::string err = fakevm::captureStderr([&] { line = lv_format_line("%s=%d", "abc", 12345); });
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate 10 bytes.\n");
}

}  // namespace
