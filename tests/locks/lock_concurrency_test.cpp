// Starts, stops and reports from several threads at once, as the Java half
// may issue them: every report is whole and no block is left behind.
#include "locks_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace lockstest {
namespace {

using LockConcurrency = LockFixture;

TEST_F(LockConcurrency, StartsStopsAndReportsFromFourThreads) {
    usePlatformClock();
    fakevm::setLockDump(fakevm::LockDumpBuilder().rawMonitor("raw", 2).javaMonitor("java", 5).bytes);
    // A start racing a report may leave the interval at 0 or below, which
    // changes the held percentage column; the shape stays the same.
    const std::string middle = "  raw,javaMonitor,";
    const std::string tail = "  java,reportcomplete";
    std::atomic<int> wholeReports{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                if (t == 0) {
                    startTovia();
                } else if (t == 1) {
                    stopTovia();
                } else {
                    char *text = monitor_dump_event(fakevm::jni(), nullptr);
                    std::string s = text == nullptr ? "" : text;
                    lv_dealloc(&text);
                    if (s.rfind("IntervalTime, ", 0) == 0 && s.find(",systemMonitor, ") != std::string::npos &&
                        s.find(middle) != std::string::npos && s.size() > tail.size() &&
                        s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
                        wholeReports++;
                }
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wholeReports.load(), 400);
    EXPECT_EQ(fakevm::lockMonitorState().switchCalls.size(), 400u);
}

}  // namespace
}  // namespace lockstest
