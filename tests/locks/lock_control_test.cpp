// startTovia / stopTovia: the switch of the VM's lock monitor and the start
// time it records.
#include "locks_fixture.h"

#include <cstring>

namespace lockstest {
namespace {

using LockControl = LockFixture;

TEST_F(LockControl, StartTakesTheTimeBeforeSwitchingOnAndStopSwitchesOff) {
    // Starts at 1 rather than 4242, so the check also fails if the hook never runs.
    uint64_t startTimeSeenByVm = 1;
    // The hook runs inside the VM's switch call and copies the start time as it stands then; a
    // start that stored its time after the switch would show an older value.
    fakevm::setLockSwitchHook([&](jint) { startTimeSeenByVm = tm_stt.load(); });
    clockNow = 4242;
    EXPECT_EQ(startTovia(), JVMTI_ERROR_NONE);
    EXPECT_EQ(startTimeSeenByVm, 4242u);
    EXPECT_EQ(tm_stt.load(), 4242u);
    clockNow = 9000;
    EXPECT_EQ(stopTovia(), JVMTI_ERROR_NONE);
    EXPECT_EQ(tm_stt.load(), 4242u) << "stop leaves the start time";

    std::vector<fakevm::LockSwitchCall> calls = fakevm::lockMonitorState().switchCalls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].env, fakevm::jvmti());
    EXPECT_EQ(calls[0].on, 1);
    EXPECT_EQ(calls[1].env, fakevm::jvmti());
    EXPECT_EQ(calls[1].on, 0);
}

TEST_F(LockControl, ErrorCodesPassThroughAndAFailedStartKeepsItsTime) {
    const jvmtiError codes[] = {JVMTI_ERROR_NOT_AVAILABLE, JVMTI_ERROR_WRONG_PHASE, JVMTI_ERROR_INTERNAL,
                                JVMTI_ERROR_OUT_OF_MEMORY};
    // Each code gets a time of its own, 101 to 104, so a value left by the previous round cannot
    // pass for a fresh one.
    uint64_t time = 100;
    for (jvmtiError code : codes) {
        fakevm::setLockSwitchResult(code);
        clockNow = ++time;
        std::string err = fakevm::captureStderr([&] {
            EXPECT_EQ(startTovia(), code);
            EXPECT_EQ(stopTovia(), code);
        });
        EXPECT_EQ(err, "") << "failures are the Java half's to report";
        EXPECT_EQ(tm_stt.load(), time);
    }
    // Four codes with a start and a stop each make 8 calls: an error does not keep the next
    // request from the VM.
    EXPECT_EQ(fakevm::lockMonitorState().switchCalls.size(), 2 * (sizeof codes / sizeof codes[0]));
}

// A start while the monitor is already on is not ignored: the last start wins, here 250 over 100,
// and the VM gets a second switch-on.
TEST_F(LockControl, SecondStartMovesTheStartTimeAndSwitchesOnAgain) {
    clockNow = 100;
    startTovia();
    clockNow = 250;
    startTovia();
    EXPECT_EQ(tm_stt.load(), 250u);
    clockNow = 400;
    stopTovia();
    EXPECT_EQ(tm_stt.load(), 250u);
    std::vector<fakevm::LockSwitchCall> calls = fakevm::lockMonitorState().switchCalls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].on, 1);
    EXPECT_EQ(calls[1].on, 1);
    EXPECT_EQ(calls[2].on, 0);
}

TEST_F(LockControl, WithoutTheExtensionBothAnswerNotAvailableAndCallNothing) {
    // An empty slot means that the VM offers no switch, so both natives have to test it before
    // calling through it.
    setVMLockMonitor = nullptr;
    clockNow = 77;
    std::string err = fakevm::captureStderr([] {
        EXPECT_EQ(startTovia(), JVMTI_ERROR_NOT_AVAILABLE);
        EXPECT_EQ(stopTovia(), JVMTI_ERROR_NOT_AVAILABLE);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fakevm::lockMonitorState().switchCalls.empty());
}

TEST_F(LockControl, AllocationSweepFindsNothingToFailInStartOrStop) {
    int faulted = fakevm::allocationSweep([](bool) {
        EXPECT_EQ(startTovia(), JVMTI_ERROR_NONE);
        EXPECT_EQ(stopTovia(), JVMTI_ERROR_NONE);
    });
    EXPECT_EQ(faulted, 0) << "the switch takes no memory";
    // One run of the sweep already makes two calls, so this shows that the body ran at all.
    EXPECT_GE(fakevm::lockMonitorState().switchCalls.size(), 2u);
}

}  // namespace
}  // namespace lockstest

namespace lockstest {
namespace {

// Start-up binds the stand-in's two lock monitor extensions into the slots
// the natives use; with neither offered the natives answer without the VM.
TEST(LockStartup, StartupBindsBothLockMonitorExtensions) {
    for (int offered = 0; offered <= 1; ++offered) {
        SCOPED_TRACE(offered);
        fakevm::reset();
        fakevm::installLockMonitor(offered != 0, offered != 0);
        fakevm::setLockDump(fakevm::LockDumpBuilder().rawMonitor("a", 1).bytes);
        // Clears what earlier tests or the previous pass bound, so that the slots checked below
        // were set by agentStart.
        resetAgentGlobalsForTest();
        char options[] = "";
        agentStart(fakevm::vm(), options, nullptr, 2);
        if (offered) {
            EXPECT_EQ(setVMLockMonitor, fakevm::lockSwitchFunction());
            EXPECT_EQ(dumpVMLockMonitor, fakevm::lockDumpFunction());
            EXPECT_EQ(startTovia(), JVMTI_ERROR_NONE);
            EXPECT_EQ(stopTovia(), JVMTI_ERROR_NONE);
            Answer answer = reportAnswer();
            EXPECT_FALSE(answer.isNull);
            EXPECT_EQ(answer.text.rfind("IntervalTime, ", 0), 0u) << answer.text;
        } else {
            EXPECT_EQ(setVMLockMonitor, nullptr);
            EXPECT_EQ(dumpVMLockMonitor, nullptr);
            EXPECT_EQ(startTovia(), JVMTI_ERROR_NOT_AVAILABLE);
            EXPECT_EQ(stopTovia(), JVMTI_ERROR_NOT_AVAILABLE);
            EXPECT_TRUE(reportAnswer().isNull);
        }
        // The start and the stop reach the VM once each, hence 2; the unbound natives never get
        // there.
        EXPECT_EQ(fakevm::lockMonitorState().switchCalls.size(), offered ? 2u : 0u);
        EXPECT_EQ(static_cast<long>(fakevm::lockMonitorState().dumpEnvs.size()), offered ? 1 : 0);
    }
    // No fixture cleans up here, and the start above left a clock reading in tm_stt that later
    // reports would count from.
    tm_stt = 0;
    resetAgentGlobalsForTest();
    fakevm::reset();
}

}  // namespace
}  // namespace lockstest
