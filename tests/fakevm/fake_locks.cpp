// Scripted lock monitor extensions of the stand-in VM.
#include "fake_locks.h"

#include <cstring>
#include <mutex>

#include "fakevm.h"

namespace fakevm {
namespace {

struct State {
    std::mutex lock;
    std::vector<LockSwitchCall> switchCalls;
    jvmtiError switchResult = JVMTI_ERROR_NONE;
    std::function<void(jint)> switchHook;
    bool haveDump = false;
    std::vector<unsigned char> dump;
    jvmtiError dumpResult = JVMTI_ERROR_NONE;
    std::vector<jvmtiEnv *> dumpEnvs;
    std::function<void()> dumpHook;
};

State &state() {
    static State s;
    return s;
}

void putU4(std::vector<unsigned char> &out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// Descriptor: begin and end of the dump block, two 8-byte words. An empty
// dump still gets a block, so begin is a real address and end equals it.
unsigned char *makeDump(const std::vector<unsigned char> &bytes) {
    unsigned char *data = vmAllocate(bytes.empty() ? 1 : static_cast<jlong>(bytes.size()));
    unsigned char *descriptor = vmAllocate(16);
    if (data == nullptr || descriptor == nullptr) {  // an injected fault hit the VM: no dump
        if (data != nullptr) jvmti()->Deallocate(data);
        if (descriptor != nullptr) jvmti()->Deallocate(descriptor);
        return nullptr;
    }
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    uint64_t addresses[2] = {reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(data) + bytes.size()};
    memcpy(descriptor, addresses, sizeof addresses);
    return descriptor;
}

jvmtiError JNICALL setVmRask(jvmtiEnv *env, jint on) {
    State &s = state();
    std::function<void(jint)> hook;
    jvmtiError result;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.switchCalls.push_back({env, on});
        hook = s.switchHook;
        result = s.switchResult;
    }
    if (hook) hook(on);
    return result;
}

jvmtiError JNICALL setVmRaskDump(jvmtiEnv *env, void **descriptor) {
    State &s = state();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        hook = s.dumpHook;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> guard(s.lock);
    s.dumpEnvs.push_back(env);
    if (s.haveDump) {
        unsigned char *made = makeDump(s.dump);
        if (made != nullptr) *descriptor = made;
    }
    return s.dumpResult;
}

}  // namespace

LockDumpBuilder &LockDumpBuilder::record(const FakeLockRecord &r) {
    bytes.push_back(r.kind);
    bytes.push_back(0);
    putU4(bytes, static_cast<uint32_t>(r.acquisitions));
    putU4(bytes, static_cast<uint32_t>(r.contended));
    putU4(bytes, static_cast<uint32_t>(r.recursive));
    putU4(bytes, static_cast<uint32_t>(r.counter4));
    putU4(bytes, static_cast<uint32_t>(r.counter5));
    putU4(bytes, r.holdUpper);
    putU4(bytes, r.holdLower);
    bytes.insert(bytes.end(), 8, 0xEE);  // unused by the agent
    bytes.insert(bytes.end(), r.name.begin(), r.name.end());
    bytes.push_back(0);
    return *this;
}

LockDumpBuilder &LockDumpBuilder::javaMonitor(const std::string &name, int32_t acquisitions) {
    FakeLockRecord r;
    r.kind = 1;
    r.name = name;
    r.acquisitions = acquisitions;
    return record(r);
}

LockDumpBuilder &LockDumpBuilder::rawMonitor(const std::string &name, int32_t acquisitions) {
    FakeLockRecord r;
    r.kind = 2;
    r.name = name;
    r.acquisitions = acquisitions;
    return record(r);
}

LockDumpBuilder &LockDumpBuilder::append(const std::vector<unsigned char> &raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
}

LockDumpBuilder &LockDumpBuilder::dropLast(size_t count) {
    bytes.resize(count < bytes.size() ? bytes.size() - count : 0);
    return *this;
}

void installLockMonitor(bool offerSwitch, bool offerDump) {
    State &s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.switchCalls.clear();
        s.switchResult = JVMTI_ERROR_NONE;
        s.switchHook = nullptr;
        s.haveDump = false;
        s.dump.clear();
        s.dumpResult = JVMTI_ERROR_NONE;
        s.dumpEnvs.clear();
        s.dumpHook = nullptr;
    }
    if (offerSwitch)
        offerExtension("com.velmor.SetVmRask", reinterpret_cast<jvmtiExtensionFunction>(&setVmRask), 2);
    if (offerDump)
        offerExtension("com.velmor.SetVmRaskDump", reinterpret_cast<jvmtiExtensionFunction>(&setVmRaskDump), 2);
}

std::vector<LockSwitchCall> lockSwitchCalls() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().switchCalls;
}

void setLockSwitchResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().switchResult = err;
}

void setLockSwitchHook(const std::function<void(jint on)> &hook) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().switchHook = hook;
}

void setLockDump(const std::vector<unsigned char> &bytes) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().haveDump = true;
    state().dump = bytes;
}

void clearLockDump() {
    std::lock_guard<std::mutex> guard(state().lock);
    state().haveDump = false;
    state().dump.clear();
}

void setLockDumpResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().dumpResult = err;
}

void setLockDumpHook(const std::function<void()> &hook) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().dumpHook = hook;
}

long lockDumpCalls() {
    std::lock_guard<std::mutex> guard(state().lock);
    return static_cast<long>(state().dumpEnvs.size());
}

std::vector<jvmtiEnv *> lockDumpEnvs() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().dumpEnvs;
}

lvSetVmRaskFn lockSwitchFunction() { return &setVmRask; }
lvSetVmRaskDumpFn lockDumpFunction() { return &setVmRaskDump; }

}  // namespace fakevm
