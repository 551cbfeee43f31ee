// Fixture of the lock monitoring tests: a fresh stand-in VM with both lock
// monitor extensions in the agent's slots and a scripted cycle counter.
#ifndef LUMIVANE_TESTS_LOCKS_FIXTURE_H
#define LUMIVANE_TESTS_LOCKS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/agent.h"
#include "fake_locks.h"
#include "fakevm.h"
#include "locks/locks.h"

extern "C" {
jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_startTovia(JNIEnv *,
                                                                                                        jobject);
jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_stopTovia(JNIEnv *,
                                                                                                       jobject);
jstring JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_reportTovia(
    JNIEnv *, jobject);
}

namespace lockstest {

// The scripted cycle counter answers this value.
inline uint64_t clockNow = 0;
inline uint64_t scriptedClock() { return clockNow; }

inline jint startTovia() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_startTovia(fakevm::jni(),
                                                                                                      nullptr);
}
inline jint stopTovia() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_stopTovia(fakevm::jni(),
                                                                                                     nullptr);
}
inline jstring reportTovia() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_reportTovia(
        fakevm::jni(), nullptr);
}

// What reportTovia answered: null, or the text.
struct Answer {
    bool isNull;
    std::string text;
};
inline Answer reportAnswer() {
    jstring s = reportTovia();
    if (s == nullptr) return {true, ""};
    return {false, fakevm::stringValue(s)};
}

struct LockFixture : ::testing::Test {
    void SetUp() override {
        fakevm::reset();
        fakevm::installLockMonitor();
        resetAgentGlobalsForTest();
        pti = fakevm::jvmti();
        setVMLockMonitor = fakevm::lockSwitchFunction();
        dumpVMLockMonitor = fakevm::lockDumpFunction();
        tm_stt = 0;
        clockNow = 0;
        cycleSource = scriptedClock;
    }
    void TearDown() override {
        cycleSource = platformCounter;
        tm_stt = 0;
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        EXPECT_EQ(fakevm::doubleFrees(), 0);
        EXPECT_EQ(fakevm::foreignFrees(), 0);
        resetAgentGlobalsForTest();
    }
};

}  // namespace lockstest

#endif
