// Stand-in VM for the threads subsystem: a scripted list of threads behind
// GetAllThreads, GetThreadInfo, GetThreadState, GetOwnedMonitorInfo and
// GetCurrentContendedMonitor, and the three dump-option extensions over a
// settings text.
#ifndef LUMIVANE_FAKE_THREADS_H
#define LUMIVANE_FAKE_THREADS_H

#include <jni.h>
#include <jvmti.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/vm_extensions.h"

namespace fakevm {

// ---- threads -----------------------------------------------------------------
// Every call hands out fresh local references (thread, thread group, context
// class loader, one per owned monitor, the contended object), as JVMTI does;
// the thread name is an accounted block the agent must give back.
struct FakeThread {
    std::string name = "main";
    bool nullName = false;  // jvmtiThreadInfo.name left null
    jint priority = 5;
    jboolean daemon = JNI_FALSE;
    jint state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;
    std::vector<jclass> owned;  // class of each owned monitor, in order
    // Count GetOwnedMonitorInfo answers instead of owned.size(), the array
    // still holding owned.size() monitors (a VM answering nonsense); -1 = normal.
    jint reportedOwnedCount = -1;
    jclass contended = nullptr;  // class of the monitor it waits to enter
    bool nullGroup = false;      // thread_group left null
    bool nullLoader = false;     // context_class_loader left null
    // Forced answers for this thread (0 = normal).
    jvmtiError infoError = JVMTI_ERROR_NONE;
    jvmtiError stateError = JVMTI_ERROR_NONE;
    jvmtiError ownedError = JVMTI_ERROR_NONE;
    jvmtiError contendedError = JVMTI_ERROR_NONE;
};

// Clears the script and installs the thread slots (call after fakevm::reset()).
// GetClassSignature and JNI GetObjectClass are wrapped so that they appear in
// the call log; they still answer as the core does.
void installThreads();
void setThreads(const std::vector<FakeThread> &threads);
void setAllThreadsError(jvmtiError err);
// Runs at the entry of every logged slot, before it answers (e.g. to set
// deadPhase as a dying VM would).
void setThreadCallHook(const std::function<void(const char *slot)> &hook);
// Logged slots in call order: "GetAllThreads", "GetThreadInfo",
// "GetThreadState", "GetOwnedMonitorInfo", "GetCurrentContendedMonitor",
// "GetClassSignature", "GetObjectClass".
std::vector<std::string> threadCallLog();

// ---- dump options ------------------------------------------------------------
// Offers com.velmor.SetVmDump, QueryVmDump and ResetVmDump (call after
// fakevm::reset()). Set replaces the settings text, reset restores the
// default one, query copies it when the buffer holds it with its terminator
// and otherwise answers 103 with the size it needs.
void installVmDump(const std::string &defaultSettings = "");
void setDumpSettings(const std::string &text);
// The next query calls answer these (error, size stored) pairs in order,
// storing the size whatever the error; once used up, queries answer normally.
void scriptVmDumpQuery(const std::vector<std::pair<jvmtiError, jint>> &answers);
void setVmDumpSetResult(jvmtiError err);  // answered after storing; 0 = normal
void setVmDumpResetResult(jvmtiError err);
struct VmDumpQueryCall {
    jint size;         // buffer size the agent declared
    bool buffer;       // a buffer was passed
    bool sizeAddress;  // an address for the needed size was passed
};
// The settings, the script and the calls seen, read whole under the fake's
// lock by vmDumpState() and reset by assignment on install.
struct VmDumpState {
    std::string defaults;
    std::string settings;
    std::vector<std::pair<jvmtiError, jint>> script;
    size_t scriptNext = 0;
    jvmtiError setResult = JVMTI_ERROR_NONE;
    jvmtiError resetResult = JVMTI_ERROR_NONE;
    std::vector<VmDumpQueryCall> queries;
    std::vector<std::string> sets;  // texts passed to set
    int resets = 0;                 // reset calls
};
VmDumpState vmDumpState();
lvSetVmDumpFn vmDumpSetFunction();
lvQueryVmDumpFn vmDumpQueryFunction();
lvResetVmDumpFn vmDumpResetFunction();

}  // namespace fakevm

#endif
