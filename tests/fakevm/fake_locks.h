// Stand-in VM for lock monitoring: com.velmor.SetVmRask records each switch,
// com.velmor.SetVmRaskDump hands out a descriptor and a dump block (both
// accounted VM allocations the agent must give back) holding bytes the test
// built with LockDumpBuilder.
#ifndef LUMIVANE_FAKE_LOCKS_H
#define LUMIVANE_FAKE_LOCKS_H

#include <jni.h>
#include <jvmti.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/vm_extensions.h"

namespace fakevm {

// One lock monitor dump record; every number written big-endian.
struct FakeLockRecord {
    unsigned char kind = 1;  // 1 Java monitor, 2 raw monitor, anything else bad data
    int32_t acquisitions = 0;
    int32_t contended = 0;
    int32_t recursive = 0;
    int32_t counter4 = 0;
    int32_t counter5 = 0;
    uint32_t holdUpper = 0;
    uint32_t holdLower = 0;
    std::string name;
};

// Builds dump bytes record by record.
struct LockDumpBuilder {
    std::vector<unsigned char> bytes;

    LockDumpBuilder &record(const FakeLockRecord &r);
    LockDumpBuilder &javaMonitor(const std::string &name, int32_t acquisitions);
    LockDumpBuilder &rawMonitor(const std::string &name, int32_t acquisitions);
    LockDumpBuilder &append(const std::vector<unsigned char> &raw);  // arbitrary bytes
    LockDumpBuilder &dropLast(size_t count);                         // cut the tail off
};

// One call of com.velmor.SetVmRask.
struct LockSwitchCall {
    jvmtiEnv *env;
    jint on;
};

// The script and what the two extensions have seen, read whole under the
// fake's lock by lockMonitorState() and reset by assignment on install.
struct LockMonitorState {
    std::vector<LockSwitchCall> switchCalls;
    jvmtiError switchResult = JVMTI_ERROR_NONE;
    std::function<void(jint)> switchHook;
    bool haveDump = false;
    std::vector<unsigned char> dump;
    jvmtiError dumpResult = JVMTI_ERROR_NONE;
    std::vector<jvmtiEnv *> dumpEnvs;  // one entry per dump call
    std::function<void()> dumpHook;
};
LockMonitorState lockMonitorState();

// Clears the script and offers the two extensions (call after fakevm::reset()).
void installLockMonitor(bool offerSwitch = true, bool offerDump = true);
void setLockSwitchResult(jvmtiError err);  // answer of every switch call
// Runs inside every switch call, before it answers (what the agent did first).
void setLockSwitchHook(const std::function<void(jint on)> &hook);

// Every later dump call hands out a fresh copy of these bytes.
void setLockDump(const std::vector<unsigned char> &bytes);
// Dump calls leave the pointer variable untouched (no dump).
void clearLockDump();
// Answer of the dump call (the agent does not examine it).
void setLockDumpResult(jvmtiError err);
// Runs at the start of every dump call (what the agent did before asking).
void setLockDumpHook(const std::function<void()> &hook);

// The extensions with the agent's slot types.
lvSetVmRaskFn lockSwitchFunction();
lvSetVmRaskDumpFn lockDumpFunction();

}  // namespace fakevm

#endif
