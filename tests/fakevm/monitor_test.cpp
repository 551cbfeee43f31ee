// Raw monitors: real, recursive, owner-checked, with injectable failures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakevm.h"

namespace {

// Exercises the raw monitor slots with real threads and then with scripted failures. SetUp resets
// the VM and creates a fresh monitor m for each test; the failure test resets again and makes
// monitors of its own. Threads are joined before their results are read, so plain locals are
// enough to carry them back.
class Monitors : public ::testing::Test {
protected:
    void SetUp() override {
        fakevm::reset();
        ASSERT_EQ(ti->CreateRawMonitor("queue", &m), JVMTI_ERROR_NONE);
    }
    jvmtiEnv *ti = fakevm::jvmti();
    jrawMonitorID m = nullptr;
};

TEST_F(Monitors, EntryIsRecursiveAndOwnerTracked) {
    EXPECT_EQ(fakevm::rawMonitorName(m), "queue");
    EXPECT_EQ(fakevm::rawMonitorCount(), 1);
    EXPECT_EQ(ti->RawMonitorEnter(m), JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->RawMonitorEnter(m), JVMTI_ERROR_NONE);
    EXPECT_TRUE(fakevm::rawMonitorHeldByMe(m));
    // These start at the opposite of the expected answers, so a value the thread did not write
    // would fail the checks.
    bool otherHeld = true;
    jvmtiError otherExit = JVMTI_ERROR_NONE, otherNotify = JVMTI_ERROR_NONE;
    std::thread([&] {
        otherHeld = fakevm::rawMonitorHeldByMe(m);
        otherExit = ti->RawMonitorExit(m);
        otherNotify = ti->RawMonitorNotify(m);
    }).join();
    EXPECT_FALSE(otherHeld);
    EXPECT_EQ(otherExit, JVMTI_ERROR_NOT_MONITOR_OWNER);
    EXPECT_EQ(otherNotify, JVMTI_ERROR_NOT_MONITOR_OWNER);
    EXPECT_EQ(ti->RawMonitorExit(m), JVMTI_ERROR_NONE);
    EXPECT_TRUE(fakevm::rawMonitorHeldByMe(m)) << "still held once";
    EXPECT_EQ(ti->RawMonitorExit(m), JVMTI_ERROR_NONE);
    EXPECT_FALSE(fakevm::rawMonitorHeldByMe(m));
    EXPECT_EQ(ti->RawMonitorExit(m), JVMTI_ERROR_NOT_MONITOR_OWNER);
    EXPECT_EQ(ti->RawMonitorWait(m, 1), JVMTI_ERROR_NOT_MONITOR_OWNER);
    EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_ENTER), 2);
    // Refused exits count as well: one from the other thread, two that release, and one after the
    // monitor is free.
    EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_EXIT), 4);
    EXPECT_EQ(fakevm::jvmtiCalls("RawMonitorExit"), 4);

    EXPECT_EQ(ti->DestroyRawMonitor(m), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::rawMonitorCount(), 0);
    EXPECT_EQ(fakevm::rawMonitorName(m), "");
    EXPECT_EQ(ti->RawMonitorEnter(m), JVMTI_ERROR_INVALID_MONITOR);
}

TEST_F(Monitors, ExcludesOtherThreadsAndWaitNotifyHandsOver) {
    constexpr int kThreads = 8, kRounds = 2000;
    long counter = 0;  // guarded by the raw monitor only
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                // Entering twice puts the nesting under contention too. If the two exits did not
                // unwind both levels, the other threads would block for good.
                ti->RawMonitorEnter(m);
                ti->RawMonitorEnter(m);
                counter++;
                ti->RawMonitorExit(m);
                ti->RawMonitorExit(m);
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, kThreads * kRounds);

    bool ready = false;  // guarded by the raw monitor
    std::thread waiter([&] {
        ti->RawMonitorEnter(m);
        while (!ready) ti->RawMonitorWait(m, 0);
        EXPECT_TRUE(fakevm::rawMonitorHeldByMe(m)) << "Wait gives the monitor back";
        ti->RawMonitorExit(m);
    });
    // Either order works. A waiter that enters late finds ready set and skips the wait; one
    // already waiting is woken, but gets m back only after the exit below.
    ti->RawMonitorEnter(m);
    ready = true;
    EXPECT_EQ(ti->RawMonitorNotifyAll(m), JVMTI_ERROR_NONE);
    ti->RawMonitorExit(m);
    waiter.join();
}

TEST_F(Monitors, FailMonitorOpAtFailsTheNthCallOnly) {
    const fakevm::MonitorOp ops[] = {fakevm::MON_CREATE, fakevm::MON_DESTROY, fakevm::MON_ENTER, fakevm::MON_EXIT};
    for (fakevm::MonitorOp op : ops) {
        // SetUp has already made one create call. Resetting starts the count afresh, so the second
        // call falls in round i == 1 for each operation.
        fakevm::reset();
        fakevm::failMonitorOpAt(op, 2, JVMTI_ERROR_INTERNAL);
        jvmtiError rc[3];
        for (int i = 0; i < 3; i++) {
            jrawMonitorID x = nullptr;
            jvmtiError c = ti->CreateRawMonitor("m", &x);
            jvmtiError e = x ? ti->RawMonitorEnter(x) : JVMTI_ERROR_INVALID_MONITOR;
            jvmtiError q = x ? ti->RawMonitorExit(x) : JVMTI_ERROR_INVALID_MONITOR;
            // Retries an exit refused by the injected failure, so the round does not end with x
            // still held. With MON_EXIT this is call 3, and the last round then makes call 4.
            if (e == JVMTI_ERROR_NONE && q != JVMTI_ERROR_NONE) ti->RawMonitorExit(x);
            jvmtiError d = x ? ti->DestroyRawMonitor(x) : JVMTI_ERROR_INVALID_MONITOR;
            rc[i] = op == fakevm::MON_CREATE ? c : op == fakevm::MON_ENTER ? e : op == fakevm::MON_EXIT ? q : d;
        }
        EXPECT_EQ(rc[0], JVMTI_ERROR_NONE) << op;
        EXPECT_EQ(rc[1], JVMTI_ERROR_INTERNAL) << op;
        EXPECT_EQ(rc[2], JVMTI_ERROR_NONE) << op;
    }
}

TEST_F(Monitors, DestroyByNonOwnerWhileHeldIsRefused) {
    ti->RawMonitorEnter(m);
    jvmtiError rc = JVMTI_ERROR_NONE;
    // Needs a second thread, because JVMTI lets the owner destroy a monitor it has entered.
    std::thread([&] { rc = ti->DestroyRawMonitor(m); }).join();
    EXPECT_EQ(rc, JVMTI_ERROR_NOT_MONITOR_OWNER);
    ti->RawMonitorExit(m);
    EXPECT_EQ(ti->DestroyRawMonitor(m), JVMTI_ERROR_NONE);
}

}  // namespace
