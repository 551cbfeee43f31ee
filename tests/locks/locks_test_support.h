// The lock monitoring natives as the tests, the fuzzer and the benchmarks
// call them, and a fresh stand-in VM with both lock monitor extensions in the
// agent's slots and the cycle counter scripted.
#ifndef LUMIVANE_LOCKS_TEST_SUPPORT_H
#define LUMIVANE_LOCKS_TEST_SUPPORT_H

#include <cstdint>
#include <string>

#include "agent/globals.h"
#include "agent/memory.h"
#include "startup/startup.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_locks.h"
#include "fakevm.h"
#include "locks/locks.h"
#include "scripted_clock_support.h"

extern "C" {
jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_startTovia(JNIEnv *,
                                                                                                        jobject);
jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_stopTovia(JNIEnv *,
                                                                                                       jobject);
jstring JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_reportTovia(JNIEnv *,
                                                                                                            jobject);
}

namespace lockstest {

inline jint startTovia() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_startTovia(fakevm::jni(),
                                                                                                      nullptr);
}
inline jint stopTovia() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_stopTovia(fakevm::jni(),
                                                                                                     nullptr);
}
inline jstring reportTovia() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_ToviaDataProvider_reportTovia(fakevm::jni(),
                                                                                                       nullptr);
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

// A fresh stand-in VM with the lock monitor installed, the agent bound to it
// with both extensions in its slots, the start time 0 and the clock scripted
// at 0.
inline void freshLockVm() {
    fakevm::reset();
    fakevm::installLockMonitor();
    resetAgentGlobalsForTest();
    pti = fakevm::jvmti();
    setVMLockMonitor = fakevm::lockSwitchFunction();
    dumpVMLockMonitor = fakevm::lockDumpFunction();
    tm_stt = 0;
    scriptClock(0);
}

}  // namespace lockstest

#endif
