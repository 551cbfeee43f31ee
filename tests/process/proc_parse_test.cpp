// Parsing of stat, statm and status over fixture directories.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agent/globals.h"
#include "fakevm.h"
#include "process/process.h"

namespace {

// Cuts the path of this source file at its last slash, so .../process/proc_parse_test.cpp with
// "plain" gives .../process/fixtures/plain. The path must contain a slash, and a relative one
// resolves against the directory the test is run from.
std::string fixtureDir(const char *name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/fixtures/" + name;
}

// Asked of the system at run time, so the expected figures hold with 4 KiB pages as well as larger
// ones.
jlong pageSize() { return sysconf(_SC_PAGESIZE); }

const jlong kFails = LLONG_MIN;  // the figure is expected to be -1

// What one fixture directory must yield. The private size is derived: virtual bytes less shared
// pages times the page size, so "plain" with 4096-byte pages gives 123456789 - 250 * 4096 =
// 122432789. The figures can fail separately: "shortrss" has no resident size but still a private
// one.
struct FixtureCase {
    const char *dir;
    jlong virtualBytes;   // or kFails
    jlong residentPages;  // or kFails
    jlong sharedPages;    // or kFails: the private size fails
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.dir; }

class ProcFixtureTest : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        fakevm::reset();
        pti = fakevm::jvmti();
    }
    // pti is a global, so it is cleared to keep this environment from reaching the next test.
    void TearDown() override { pti = nullptr; }
};

TEST_P(ProcFixtureTest, FiguresFromFixtureFiles) {
    const FixtureCase &c = GetParam();
    std::string dir = fixtureDir(c.dir);
    // The source borrows the characters of dir, so dir must outlive it. 4242 is the pid the stat
    // text has to carry, which is why "otherpid" fails.
    ProcSource src = {dir.c_str(), 4242};
    long before = fakevm::outstandingBlocks();
    // Stderr is captured around all three calls because a figure that cannot be had must answer -1
    // without a message.
    std::string err = fakevm::captureStderr([&] {
        EXPECT_EQ(processVirtualMemorySize(&src), c.virtualBytes == kFails ? -1 : c.virtualBytes);
        EXPECT_EQ(processPhysicalMemorySize(&src), c.residentPages == kFails ? -1 : c.residentPages * pageSize());
        // A row whose virtual size is kFails must have kFails for the shared pages too. Otherwise
        // this would subtract from LLONG_MIN and overflow.
        EXPECT_EQ(processPrivateMemorySize(&src),
                  c.sharedPages == kFails ? -1 : c.virtualBytes - c.sharedPages * pageSize());
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::outstandingBlocks(), before);
}

// The directory name becomes the suffix of the test name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProcFixtureTest,
    ::testing::Values(FixtureCase{"plain", 123456789, 1000, 250},
                      FixtureCase{"blank", 223456789, 2000, 300},           // "my app"
                      FixtureCase{"paren", 323456789, 3000, 350},           // "a) (b"
                      FixtureCase{"fakefields", 423456789, 4000, 400},      // "x) S 1 2 (y"
                      FixtureCase{"fifteen", 523456789, 5000, 450},         // 15 characters, status without newline
                      FixtureCase{"longstat", 623456789, 6000, 500},        // field 22 beyond byte 2500
                      FixtureCase{"noname", kFails, kFails, kFails},        // status does not begin with Name:
                      FixtureCase{"namespace", kFails, kFails, kFails},     // "Name: " with a blank, not a tab
                      FixtureCase{"othername", kFails, kFails, kFails},     // status names another process
                      FixtureCase{"otherpid", kFails, kFails, kFails},      // stat of another pid
                      FixtureCase{"zerovirt", kFails, 1000, kFails},        // virtual size 0
                      FixtureCase{"privneg", 4096, 1000, kFails},           // shared pages beyond the virtual size
                      FixtureCase{"shortstat", kFails, kFails, kFails},     // text ends before field 22
                      FixtureCase{"shortrss", 123456789, kFails, 250},      // text ends before field 23
                      FixtureCase{"noscan", kFails, kFails, kFails},        // fields 22 and 23 are not numbers
                      FixtureCase{"statmshort", 123456789, 1000, kFails},   // statm ends before shared pages
                      FixtureCase{"statmnoscan", 123456789, 1000, kFails},  // shared pages not a number
                      FixtureCase{"empty", kFails, kFails, kFails}),        // no files at all
    [](const ::testing::TestParamInfo<FixtureCase> &info) { return std::string(info.param.dir); });

// Builds its files at run time, for texts that depend on the page size or are too long to keep as
// fixtures.
class ProcTempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakevm::reset();
        pti = fakevm::jvmti();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/lv_proc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // rmdir removes just an empty directory, so the files go first. A test that writes a file
        // under another name must add it here. Files a test did not write make unlink fail, which
        // is ignored.
        for (const char *f : {"stat", "statm", "status"}) unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
        pti = nullptr;
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next read. Opening it truncates the file, which lets a test replace an earlier text.
    void write(const char *name, const std::string &text) { std::ofstream(dir + "/" + name) << text; }
    std::string dir;
};

TEST_F(ProcTempDirTest, PrivateSizeOfExactlyZeroFails) {
    jlong pages = 10;
    // Fields count from 0: the pid is 0, the name 1 and R 2. The numbers 1 to 19 then fill fields
    // 3 to 21, which puts the virtual size in field 22 and the 3 resident pages in field 23.
    write("stat", "77 (zero) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 " + std::to_string(pages * pageSize()) +
                      " 3 0\n");
    write("status", "Name:\tzero\n");
    write("statm", "10 3 " + std::to_string(pages) + " 1 0 2 0\n");
    ProcSource src = {dir.c_str(), 77};
    EXPECT_EQ(processVirtualMemorySize(&src), pages * pageSize());
    EXPECT_EQ(processPhysicalMemorySize(&src), 3 * pageSize());
    EXPECT_EQ(processPrivateMemorySize(&src), -1);
    // One shared page fewer leaves 10 - 9 = 1 page, the smallest whole-page result above the
    // refused zero.
    write("statm", "10 3 " + std::to_string(pages - 1) + " 1 0 2 0\n");
    EXPECT_EQ(processPrivateMemorySize(&src), pageSize());
}

TEST_F(ProcTempDirTest, LongStatLineGivesBackEveryBlockWhenGrowthFails) {
    std::string stat = "9 (long) S";
    for (int i = 3; i < 22; i++) stat += " " + std::string(60, '7');
    stat += " 8192 2 0\n";  // field 22 near byte 1180: two growths
    write("stat", stat);
    write("status", "Name:\tlong\n");
    ProcSource src = {dir.c_str(), 9};
    int faulted = fakevm::allocationSweep([&](bool) {
        jlong v = processVirtualMemorySize(&src);
        // Asked after the call, since a run is judged by whether a fault struck during it: -1 if
        // so, the full figure if not.
        if (fakevm::allocationFaultHit()) {
            EXPECT_EQ(v, -1);
        } else {
            EXPECT_EQ(v, 8192);
        }
    });
    // One faulted run for each growth. A different growth scheme or a longer line changes this
    // number.
    EXPECT_EQ(faulted, 2);
}

// The stat text grows its buffer up to 1 MiB; beyond that it is refused
// rather than read without bound, and every block still goes back.
TEST_F(ProcTempDirTest, StatTextUpToOneMebibyte) {
    struct Case {
        size_t padding;  // bytes of field 3
        // The rest of the line adds under 100 bytes, so the first text stays below 1048576 bytes
        // and the second goes past it.
        jlong expected;
    } cases[] = {{600000, 8192}, {1100000, -1}};
    write("status", "Name:\thuge\n");
    ProcSource src = {dir.c_str(), 9};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.padding);
        std::string stat = "9 (huge) S " + std::string(c.padding, '3');
        for (int i = 4; i < 22; i++) stat += " 0";
        write("stat", stat + " 8192 2 0\n");
        EXPECT_EQ(processVirtualMemorySize(&src), c.expected);
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    }
}

// The search starts one character after p and returns the position behind the n-th whitespace
// character. For "a b c" and n = 2 the blanks at 1 and 3 are counted, giving offset 4.
TEST(SkipFields, CountsEachWhitespaceCharacterAfterTheStart) {
    struct Case {
        const char *text;
        int n;
        int expectedOffset;  // -1: null
    } cases[] = {
        {"a b c", 0, 1},                                      // the position after p
        {"a b c", 1, 2},  {"a b c", 2, 4}, {"a b c", 3, -1},  // ends first
        {" a b", 1, 3},                                       // the character at p is not examined
        {"x\t\nz", 2, 3},                                     // tab and newline count one each
        {"x  y", 2, 3},                                       // two blanks are two fields
        {"ab", 1, -1},    {"", 0, -1},                        // nothing after an empty text
    };
    for (const Case &c : cases) {
        const char *r = skipFields(c.text, c.n);
        if (c.expectedOffset < 0) {
            EXPECT_EQ(r, nullptr) << '"' << c.text << "\" n=" << c.n;
        } else {
            // With two character pointers EXPECT_EQ compares addresses, not text, so the offset
            // itself is checked.
            EXPECT_EQ(r, c.text + c.expectedOffset) << '"' << c.text << "\" n=" << c.n;
        }
    }
}

TEST(ProcessName, TakesTheFirstLineAndHonoursTheOutputSize) {
    char out[64];
    EXPECT_STREQ(getProcessName(fixtureDir("paren").c_str(), out, sizeof out), "a) (b");
    EXPECT_STREQ(getProcessName(fixtureDir("fifteen").c_str(), out, sizeof out), "abcdefghijklmno");
    // Eight bytes hold seven characters and the terminator, so a longer name is cut rather than
    // refused.
    char small[8];
    EXPECT_STREQ(getProcessName(fixtureDir("fifteen").c_str(), small, sizeof small), "abcdefg");
    EXPECT_EQ(getProcessName(fixtureDir("noname").c_str(), out, sizeof out), nullptr);
    EXPECT_EQ(getProcessName(fixtureDir("empty").c_str(), out, sizeof out), nullptr);
}

TEST(ReadProcFile, ReadsAtMostSizeMinusOneBytes) {
    std::string dir = fixtureDir("plain");
    char buf[6];
    // Filled with a non-zero byte so that the string comparison below passes only if the call
    // itself wrote the terminator.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(readProcFile(dir.c_str(), "status", buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Name:");
    char whole[512];
    // The count includes the newline but not the terminator.
    EXPECT_EQ(readProcFile(dir.c_str(), "statm", whole, sizeof whole), 27);
    EXPECT_STREQ(whole, "30140 1000 250 1 0 10587 0\n");
    EXPECT_EQ(readProcFile(dir.c_str(), "missing", whole, sizeof whole), -1);
    EXPECT_EQ(openProcFile(dir.c_str(), "missing"), -1);
}

TEST(ReadProcStatField, AnswersTheScanCount) {
    std::string dir = fixtureDir("plain");
    ProcSource src = {dir.c_str(), 4242};
    char state = 0;
    long ppid = 0, utime = 0, stime = 0;
    EXPECT_EQ(readProcStatField(&src, 2, "%c", &state), 1);
    EXPECT_EQ(state, 'S');
    EXPECT_EQ(readProcStatField(&src, 3, "%ld", &ppid), 1);
    EXPECT_EQ(ppid, 1);
    // One call can fill several variables: the scan starts at field 13 and runs on into field 14.
    EXPECT_EQ(readProcStatField(&src, 13, "%ld %ld", &utime, &stime), 2);
    EXPECT_EQ(utime, 35);
    EXPECT_EQ(stime, 17);
    EXPECT_EQ(readProcStatField(&src, 1, "%ld", &ppid), -1);   // the name is no field to scan
    EXPECT_EQ(readProcStatField(&src, 60, "%ld", &ppid), -1);  // beyond the line
}

// User and system time are added, at 10000000 units a second and 10 a microsecond. In the fifth
// case 5 s give 50000000 and 1499999 us give 14999990, together 64999990.
TEST(CpuTime, CountsHundredNanosecondUnits) {
    struct Case {
        long userSec, userUsec, sysSec, sysUsec;
        jlong expected;
    } cases[] = {
        {1, 0, 0, 0, 10000000},
        {0, 0, 1, 0, 10000000},
        {0, 1, 0, 0, 10},
        {0, 0, 0, 1, 10},
        {2, 999999, 3, 500000, 64999990},
        {100000, 0, 0, 0, 1000000000000LL},  // no 32-bit overflow
    };
    for (const Case &c : cases) {
        struct rusage u;
        memset(&u, 0, sizeof u);
        u.ru_utime.tv_sec = c.userSec;
        u.ru_utime.tv_usec = c.userUsec;
        u.ru_stime.tv_sec = c.sysSec;
        u.ru_stime.tv_usec = c.sysUsec;
        EXPECT_EQ(cpuTimeFromRusage(&u), c.expected);
    }
}

}  // namespace
