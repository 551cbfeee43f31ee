// Scripted lock monitor extensions of the stand-in VM.
#include "fake_locks.h"

#include <cstring>
#include <mutex>

#include "fakevm.h"

namespace fakevm {
namespace {

// Plays two lock monitor extensions from one script: a switch that logs its calls, and a dump call
// that hands out a copy of prepared bytes. The setters and both extensions share a single State
// and take its mutex for each access. Hooks are copied under that mutex and run without it, so
// they can use the setters. A test installs first, builds bytes with LockDumpBuilder, passes them
// to setLockDump and later reads the record through lockMonitorState.
struct State {
    std::mutex lock;
    LockMonitorState data;
};

// Created on first use, so it is ready even if called while other static objects are being built.
State &state() {
    static State s;
    return s;
}

// Most significant byte first: 0x01020304 is appended as 01 02 03 04, whatever the host's byte
// order.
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
    // Either allocation may fail alone, so the one that succeeded is given back before null is
    // returned.
    if (data == nullptr || descriptor == nullptr) {  // an injected fault hit the VM: no dump
        if (data != nullptr) jvmti()->Deallocate(data);
        if (descriptor != nullptr) jvmti()->Deallocate(descriptor);
        return nullptr;
    }
    if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
    // The end is exclusive: begin plus the number of dump bytes, not the size of the block, which
    // is 1 for an empty dump.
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
        // The call is logged and the result read before the hook runs. A hook sees its own call in
        // the log, but a result it sets applies only from the next call.
        s.data.switchCalls.push_back({env, on});
        hook = s.data.switchHook;
        result = s.data.switchResult;
    }
    if (hook) hook(on);
    return result;
}

jvmtiError JNICALL setVmRaskDump(jvmtiEnv *env, void **descriptor) {
    State &s = state();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        hook = s.data.dumpHook;
    }
    // Runs before the script is read, so a hook can still supply the dump for this very call. The
    // call is logged afterwards and is not yet visible to the hook.
    if (hook) hook();
    std::lock_guard<std::mutex> guard(s.lock);
    s.data.dumpEnvs.push_back(env);
    if (s.data.haveDump) {
        unsigned char *made = makeDump(s.data.dump);
        // When the allocation failed, the caller's pointer keeps its value, just as with no dump
        // set.
        if (made != nullptr) *descriptor = made;
    }
    return s.data.dumpResult;
}

}  // namespace

// The part before the name is 38 bytes: 2 for the kind and a zero, 7 numbers of 4, and 8 filler
// bytes. With the name "ab" and its NUL the record takes 41.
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
    // Cutting more than there is leaves an empty dump instead of wrapping around: 3 off 41 leaves
    // 38, 50 off 41 leaves 0.
    bytes.resize(count < bytes.size() ? bytes.size() - count : 0);
    return *this;
}

void installLockMonitor(bool offerSwitch, bool offerDump) {
    State &s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Only the data is replaced; the mutex sits beside it in State because it cannot be
        // assigned and is held here.
        s.data = LockMonitorState{};
    }
    if (offerSwitch) offerExtension("com.velmor.SetVmRask", reinterpret_cast<jvmtiExtensionFunction>(&setVmRask), 2);
    if (offerDump)
        offerExtension("com.velmor.SetVmRaskDump", reinterpret_cast<jvmtiExtensionFunction>(&setVmRaskDump), 2);
}

LockMonitorState lockMonitorState() {
    std::lock_guard<std::mutex> guard(state().lock);
    // The copy is made before the guard releases the lock, so the caller gets one consistent
    // snapshot.
    return state().data;
}

void setLockSwitchResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.switchResult = err;
}

void setLockSwitchHook(const std::function<void(jint on)> &hook) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.switchHook = hook;
}

void setLockDump(const std::vector<unsigned char> &bytes) {
    std::lock_guard<std::mutex> guard(state().lock);
    // Kept apart from the bytes because an empty vector is a valid dump with nothing in it, not
    // the absence of one.
    state().data.haveDump = true;
    state().data.dump = bytes;
}

void clearLockDump() {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.haveDump = false;
    state().data.dump.clear();
}

// Independent of the dump itself: an error set here does not stop the descriptor from being handed
// out.
void setLockDumpResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.dumpResult = err;
}

void setLockDumpHook(const std::function<void()> &hook) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.dumpHook = hook;
}

lvSetVmRaskFn lockSwitchFunction() { return &setVmRask; }
lvSetVmRaskDumpFn lockDumpFunction() { return &setVmRaskDump; }

}  // namespace fakevm
