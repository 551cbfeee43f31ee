// startTovia / stopTovia: the switch of the VM's lock monitor and the start
// time it records.
#include "locks_fixture.h"

#include <cstring>

namespace lockstest {
namespace {

using LockControl = LockFixture;

TEST_F(LockControl, StartTakesTheTimeBeforeSwitchingOnAndStopSwitchesOff) {
    uint64_t startTimeSeenByVm = 1;
    fakevm::setLockSwitchHook([&](jint) { startTimeSeenByVm = tm_stt.load(); });
    clockNow = 4242;
    EXPECT_EQ(startTovia(), JVMTI_ERROR_NONE);
    EXPECT_EQ(startTimeSeenByVm, 4242u);
    EXPECT_EQ(tm_stt.load(), 4242u);
    clockNow = 9000;
    EXPECT_EQ(stopTovia(), JVMTI_ERROR_NONE);
    EXPECT_EQ(tm_stt.load(), 4242u) << "stop leaves the start time";

    std::vector<fakevm::LockSwitchCall> calls = fakevm::lockSwitchCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].env, fakevm::jvmti());
    EXPECT_EQ(calls[0].on, 1);
    EXPECT_EQ(calls[1].env, fakevm::jvmti());
    EXPECT_EQ(calls[1].on, 0);
}

TEST_F(LockControl, ErrorCodesPassThroughAndAFailedStartKeepsItsTime) {
    const jvmtiError codes[] = {JVMTI_ERROR_NOT_AVAILABLE, JVMTI_ERROR_WRONG_PHASE, JVMTI_ERROR_INTERNAL,
                                JVMTI_ERROR_OUT_OF_MEMORY};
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
    EXPECT_EQ(fakevm::lockSwitchCalls().size(), 2 * (sizeof codes / sizeof codes[0]));
}

TEST_F(LockControl, SecondStartMovesTheStartTimeAndSwitchesOnAgain) {
    clockNow = 100;
    startTovia();
    clockNow = 250;
    startTovia();
    EXPECT_EQ(tm_stt.load(), 250u);
    clockNow = 400;
    stopTovia();
    EXPECT_EQ(tm_stt.load(), 250u);
    std::vector<fakevm::LockSwitchCall> calls = fakevm::lockSwitchCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].on, 1);
    EXPECT_EQ(calls[1].on, 1);
    EXPECT_EQ(calls[2].on, 0);
}

TEST_F(LockControl, WithoutTheExtensionBothAnswerNotAvailableAndCallNothing) {
    setVMLockMonitor = nullptr;
    clockNow = 77;
    std::string err = fakevm::captureStderr([] {
        EXPECT_EQ(startTovia(), JVMTI_ERROR_NOT_AVAILABLE);
        EXPECT_EQ(stopTovia(), JVMTI_ERROR_NOT_AVAILABLE);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fakevm::lockSwitchCalls().empty());
}

}  // namespace
}  // namespace lockstest
