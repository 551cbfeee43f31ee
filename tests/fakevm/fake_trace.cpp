// The stand-in VM's trace engine (see fake_trace.h).
#include "fake_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fakevm.h"

namespace fakevm {
namespace trace {
namespace {

// Plays the VM side of trace and verbose GC subscription: the agent registers through the
// extension functions, and tests then push bytes at whatever was registered. Scripted answers and
// recorded calls sit in one structure under the engine's lock, which is not held while a
// subscriber runs. Trace delivery reads its subscriber from atomics on the caller's thread,
// whereas verbose GC delivery copies it under the lock and calls it on a new thread. A separate
// wrapper around SetByteArrayRegion counts array copies, and those made while a chosen monitor is
// held. install() must run before all of this, as it resets the state and puts the wrapper in
// place.
struct Engine {
    std::mutex lock;
    TraceEngineState data;
};

Engine &engine() {
    static Engine e;
    return e;
}

// Subscriber pointers are read on every delivery thread without the lock.
std::atomic<lvTraceSubscriberFn> liveSubscriber{nullptr};
// Has to be stored before liveSubscriber on registration, because deliver() loads the two in the
// opposite order.
std::atomic<void *> liveUserData{nullptr};

// The watch and its counters are atomics because copies may come from several delivery threads at
// once.
std::atomic<jrawMonitorID> watchedMonitor{nullptr};
std::atomic<long> copiesUnderMonitor{0};
std::atomic<long> copiesSeen{0};
// The slot that was in the JNI table before the wrapper. It outlives install(), so a second
// install without a reset still has it to call.
decltype(JNINativeInterface_::SetByteArrayRegion) coreSetByteArrayRegion = nullptr;

void JNICALL watchedSetByteArrayRegion(JNIEnv *jni, jbyteArray array, jsize start, jsize len, const jbyte *buf) {
    copiesSeen++;
    // Loaded once, so the null test and the ownership test look at the same monitor even if a test
    // changes the watch in between.
    jrawMonitorID watched = watchedMonitor.load();
    if (watched != nullptr && rawMonitorHeldByMe(watched)) copiesUnderMonitor++;
    coreSetByteArrayRegion(jni, array, start, len, buf);
}

// Handles issued to verbose GC subscribers: distinct non-null addresses.
unsigned char vgcHandles[64];

}  // namespace

void install() {
    {
        Engine &e = engine();
        std::lock_guard<std::mutex> g(e.lock);
        e.data = TraceEngineState{};
    }
    // The subscriber is cleared before its user data, so once it reads null, deliver() aborts
    // instead of calling into an agent from an earlier test.
    liveSubscriber.store(nullptr);
    liveUserData.store(nullptr);
    watchedMonitor.store(nullptr);
    copiesUnderMonitor.store(0);
    copiesSeen.store(0);

    JNINativeInterface_ *table = jniTable();
    // Without this test a repeated install would save the wrapper as its own target, and every
    // array copy would recurse without end.
    if (table->SetByteArrayRegion != watchedSetByteArrayRegion) {
        coreSetByteArrayRegion = table->SetByteArrayRegion;
        table->SetByteArrayRegion = watchedSetByteArrayRegion;
    }

    offerExtension("com.velmor.RegisterTraceSubscriber",
                   reinterpret_cast<jvmtiExtensionFunction>(registerTraceSubscriber), 5);
    offerExtension("com.velmor.GetTraceMetadata", reinterpret_cast<jvmtiExtensionFunction>(getTraceMetadata), 2);
    offerExtension("com.velmor.FlushTraceData", reinterpret_cast<jvmtiExtensionFunction>(flushTraceData), 0);
    offerExtension("com.velmor.RegisterVerboseGCSubscriber",
                   reinterpret_cast<jvmtiExtensionFunction>(registerVerboseGCSubscriber), 5);
    offerExtension("com.velmor.DeregisterVerboseGCSubscriber",
                   reinterpret_cast<jvmtiExtensionFunction>(deregisterVerboseGCSubscriber), 2);
}

jvmtiError JNICALL registerTraceSubscriber(jvmtiEnv *env, const char *description, lvTraceSubscriberFn subscriber,
                                           lvTraceAlarmFn alarm, void *userData, void **subscriptionId) {
    countJvmtiCall("RegisterTraceSubscriber");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.data.registerCalls++;
    // A refused registration is counted but changes nothing else, so an earlier subscriber stays
    // live.
    if (e.data.registerResult != JVMTI_ERROR_NONE) return e.data.registerResult;
    e.data.subscribed = true;
    e.data.registeredDescription = description != nullptr ? description : "";
    e.data.registeredAlarmIsNull = alarm == nullptr;
    e.data.registeredUserData = userData;
    e.data.registeredEnv = env;
    e.data.subscriber = subscriber;
    // User data goes in first: a delivery that already sees the first subscriber registered after
    // install() then also sees its user data, not null.
    liveUserData.store(userData);
    liveSubscriber.store(subscriber);
    // The engine's address serves only as a non-null id, the same for each accepted registration.
    if (subscriptionId != nullptr) *subscriptionId = &e;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL getTraceMetadata(jvmtiEnv *, void **block, jint *length) {
    countJvmtiCall("GetTraceMetadata");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.data.metadataCalls++;
    if (e.data.metadataResult != JVMTI_ERROR_NONE) return e.data.metadataResult;
    // Both branches hand out memory without copying. The vector's block stays valid until the next
    // setMetadata() or install(), and an empty vector answers a null block with length 0.
    if (e.data.useRaw) {
        *block = const_cast<void *>(e.data.metadataRaw);
        *length = e.data.metadataRawLength;
    } else {
        *block = e.data.metadata.empty() ? nullptr : e.data.metadata.data();
        *length = static_cast<jint>(e.data.metadata.size());
    }
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL flushTraceData(jvmtiEnv *) {
    countJvmtiCall("FlushTraceData");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.data.flushCalls++;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL registerVerboseGCSubscriber(jvmtiEnv *, const char *description, lvTraceSubscriberFn subscriber,
                                               lvVerboseGCAlarmFn alarm, void *userData, void **handle) {
    countJvmtiCall("RegisterVerboseGCSubscriber");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.data.verboseGCRegisterCalls++;
    if (e.data.verboseGCRegisterResult != JVMTI_ERROR_NONE) return e.data.verboseGCRegisterResult;
    e.data.verboseGCSubscribed = true;
    e.data.verboseGCDescription = description != nullptr ? description : "";
    e.data.verboseGCAlarmIsNull = alarm == nullptr;
    e.data.verboseGCUserData = userData;
    e.data.verboseGCSubscriber = subscriber;
    // The serial moves only on accepted registrations, so consecutive ones get different
    // addresses. It wraps after 64: serial 0 and serial 64 both give element 0.
    e.data.verboseGCHandleIssued = &vgcHandles[e.data.verboseGCHandleSerial++ % sizeof vgcHandles];
    if (handle != nullptr) *handle = e.data.verboseGCHandleIssued;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL deregisterVerboseGCSubscriber(jvmtiEnv *, void *handle, void *) {
    countJvmtiCall("DeregisterVerboseGCSubscriber");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.data.verboseGCDeregisterCalls++;
    // Noted before the handle is compared, so tests can see a wrong or null handle that ended
    // nothing.
    e.data.lastDeregisteredHandle = handle;
    // A refused deregistration leaves the subscriber in place: the VM may
    // still deliver.
    bool ended = e.data.verboseGCDeregisterResult == JVMTI_ERROR_NONE ||
                 e.data.verboseGCDeregisterResult == JVMTI_ERROR_NOT_AVAILABLE;
    // Only the handle issued last ends the subscription; an older one leaves it running.
    // JVMTI_ERROR_NOT_AVAILABLE ends it too, although the caller still receives that error.
    if (ended && handle != nullptr && handle == e.data.verboseGCHandleIssued) {
        e.data.verboseGCSubscribed = false;
        e.data.verboseGCSubscriber = nullptr;
    }
    return e.data.verboseGCDeregisterResult;
}

TraceEngineState state() {
    std::lock_guard<std::mutex> g(engine().lock);
    // Returned by value, so the snapshot does not change as calls go on. metadataRaw and the other
    // pointers in it are copied as addresses only.
    return engine().data;
}

void setRegisterResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().data.registerResult = err;
}

jvmtiError deliver(const void *block, jlong length) {
    // Takes no lock, so several threads can deliver at once and the subscriber can call back into
    // the engine's functions without deadlocking.
    lvTraceSubscriberFn subscriber = liveSubscriber.load();
    if (subscriber == nullptr) {
        fprintf(stderr, "fakevm: trace delivery without a registered subscriber\n");
        abort();
    }
    return subscriber(jvmti(), const_cast<void *>(block), length, liveUserData.load());
}

void setMetadata(const std::vector<unsigned char> &block, jvmtiError result) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().data.metadata = block;
    engine().data.metadataResult = result;
    // Switches back from a raw block set earlier; whichever of the two setters ran last decides
    // what is handed out.
    engine().data.useRaw = false;
}
void setMetadataRaw(const void *block, jint length) {
    std::lock_guard<std::mutex> g(engine().lock);
    // Only the pointer is kept, so the caller must keep the block alive for as long as the
    // metadata may be requested.
    engine().data.metadataRaw = block;
    engine().data.metadataRawLength = length;
    engine().data.metadataResult = JVMTI_ERROR_NONE;
    engine().data.useRaw = true;
}

void setVerboseGCRegisterResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().data.verboseGCRegisterResult = err;
}
void setVerboseGCDeregisterResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().data.verboseGCDeregisterResult = err;
}

jvmtiError deliverVerboseGC(const void *bytes, jlong length) {
    lvTraceSubscriberFn subscriber;
    void *userData;
    {
        // Subscriber and user data are read as a pair and the lock is released before the call, so
        // the subscriber may deregister itself from inside a delivery.
        std::lock_guard<std::mutex> g(engine().lock);
        subscriber = engine().data.verboseGCSubscriber;
        userData = engine().data.verboseGCUserData;
    }
    if (subscriber == nullptr) return static_cast<jvmtiError>(-1);
    jvmtiError result = JVMTI_ERROR_NONE;
    std::thread vmThread([&] { result = subscriber(jvmti(), const_cast<void *>(bytes), length, userData); });
    // The thread's lambda captures the locals by reference, so the join must come before the
    // return; it also makes result complete before it is read.
    vmThread.join();
    return result;
}

// Changing the watch does not reset the counters. They add up until the next install(), so a test
// that switches monitors should compare differences.
void watchMonitorDuringArrayCopies(jrawMonitorID monitor) { watchedMonitor.store(monitor); }
long arrayCopiesUnderMonitor() { return copiesUnderMonitor.load(); }
long arrayCopies() { return copiesSeen.load(); }

}  // namespace trace
}  // namespace fakevm
