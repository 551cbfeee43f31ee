// Diagnostics: whole lines on fd 2, in order with stdio, never interleaved.
#include "agent_test_support.h"

#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

// Nothing is bound here, so a test that needs agent memory calls bindPti() itself.
class Log : public AgentTest {};

TEST_F(Log, PrefixAndNewline) {
    std::string err = fakevm::captureStderr([] { lv_log("rc = %d, %s", -3, "text"); });
    EXPECT_EQ(err, "lumivane: rc = -3, text\n");
}

TEST_F(Log, StdioTextBufferedBeforeComesFirst) {
    std::string err = fakevm::captureStderr([] {
        // Full buffering keeps the first text inside stdio. lv_log has to flush stderr before it
        // writes its own line, or the two would come out in reverse order.
        setvbuf(stderr, nullptr, _IOFBF, 1024);
        fputs("buffered ", stderr);
        lv_log("line");
        setvbuf(stderr, nullptr, _IONBF, 0);
    });
    EXPECT_EQ(err, "buffered lumivane: line\n");
}

// Lines of every length around the stack buffer arrive whole.
TEST_F(Log, LongLinesWritten) {
    bindPti();
    // Prefix and newline add 11 bytes, so 4084, 4085 and 4086 give lines of 4095, 4096 and 4097
    // bytes. Longer lines need agent memory, hence bindPti().
    for (size_t n : {size_t(4000), size_t(4084), size_t(4085), size_t(4086), size_t(4096), size_t(20000)}) {
        std::string body(n, 'z');
        std::string err = fakevm::captureStderr([&] { lv_log("%s", body.c_str()); });
        EXPECT_EQ(err, "lumivane: " + body + "\n") << n;
    }
}

// Without agent memory a long line is cut visibly, still as one line.
TEST_F(Log, LongLineWithoutMemoryIsMarkedCut) {
    std::string body(9000, 'z');
    std::string err = fakevm::captureStderr([&] { lv_log("%s", body.c_str()); });
    // The cut line fills 4096 bytes: 10 of prefix, 4082 of body and 4 for the dots and the
    // newline.
    ASSERT_EQ(err.size(), 4096u);
    EXPECT_EQ(err.substr(0, 14), "lumivane: zzzz");
    EXPECT_EQ(err.substr(err.size() - 4), "...\n");
}

TEST_F(Log, ConcurrentLinesNeverInterleave) {
    bindPti();
    const int kThreads = 8, kLines = 200;
    // Lines run from 3013 to 5113 bytes, so threads 0 to 3 stay below 4096 and threads 4 to 7 go
    // above it, and both paths compete.
    std::string err = fakevm::captureStderr([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([t] {
                // Long enough for several pipe-sized writes if it were split.
                std::string body(3000 + t * 300, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; i++) lv_log("%d:%s", t, body.c_str());
            });
        }
        for (std::thread &th : threads) th.join();
    });
    std::map<int, int> perThread;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = err.substr(start, end - start);
        start = end + 1;
        ASSERT_EQ(line.compare(0, 10, "lumivane: "), 0);
        // The thread number follows the 10-character prefix. One digit is enough only while
        // kThreads stays at 10 or below.
        int t = line[10] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 20);
        EXPECT_EQ(line,
                  "lumivane: " + std::to_string(t) + ":" + std::string(3000 + t * 300, static_cast<char>('a' + t)));
        perThread[t]++;
    }
    // Intact lines alone would not reveal a lost one, so each thread's 200 are counted.
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(perThread[t], kLines) << t;
}

}  // namespace
