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

struct Engine {
    std::mutex lock;
    jvmtiError registerResult = JVMTI_ERROR_NONE;
    int registerCalls = 0;
    bool subscribed = false;
    std::string description;
    bool alarmNull = true;
    void *userData = nullptr;
    jvmtiEnv *env = nullptr;
    lvTraceSubscriberFn subscriber = nullptr;

    std::vector<unsigned char> metadata;
    const void *metadataRaw = nullptr;
    jint metadataRawLength = 0;
    bool useRaw = false;
    jvmtiError metadataResult = JVMTI_ERROR_NONE;
    int metadataCalls = 0;
    int flushCalls = 0;

    jvmtiError vgcRegisterResult = JVMTI_ERROR_NONE;
    jvmtiError vgcDeregisterResult = JVMTI_ERROR_NONE;
    int vgcRegisterCalls = 0;
    int vgcDeregisterCalls = 0;
    bool vgcSubscribed = false;
    std::string vgcDescription;
    bool vgcAlarmNull = true;
    void *vgcUserData = nullptr;
    lvTraceSubscriberFn vgcSubscriber = nullptr;
    void *vgcHandleIssued = nullptr;
    void *lastDeregistered = nullptr;
    int vgcHandleSerial = 0;
};

Engine &engine() {
    static Engine e;
    return e;
}

// Subscriber pointers are read on every delivery thread without the lock.
std::atomic<lvTraceSubscriberFn> liveSubscriber{nullptr};
std::atomic<void *> liveUserData{nullptr};

std::atomic<jrawMonitorID> watchedMonitor{nullptr};
std::atomic<long> copiesUnderMonitor{0};
std::atomic<long> copiesSeen{0};
decltype(JNINativeInterface_::SetByteArrayRegion) coreSetByteArrayRegion = nullptr;

void JNICALL watchedSetByteArrayRegion(JNIEnv *jni, jbyteArray array, jsize start, jsize len, const jbyte *buf) {
    copiesSeen++;
    jrawMonitorID watched = watchedMonitor.load();
    if (watched != nullptr && rawMonitorHeldByMe(watched)) copiesUnderMonitor++;
    coreSetByteArrayRegion(jni, array, start, len, buf);
}

// Handles issued to verbose GC subscribers: distinct non-null addresses.
unsigned char vgcHandles[64];

}  // namespace

void install() {
    Engine &e = engine();
    {
        std::lock_guard<std::mutex> g(e.lock);
        e.registerResult = JVMTI_ERROR_NONE;
        e.registerCalls = 0;
        e.subscribed = false;
        e.description.clear();
        e.alarmNull = true;
        e.userData = nullptr;
        e.env = nullptr;
        e.subscriber = nullptr;
        e.metadata.clear();
        e.metadataRaw = nullptr;
        e.metadataRawLength = 0;
        e.useRaw = false;
        e.metadataResult = JVMTI_ERROR_NONE;
        e.metadataCalls = 0;
        e.flushCalls = 0;
        e.vgcRegisterResult = JVMTI_ERROR_NONE;
        e.vgcDeregisterResult = JVMTI_ERROR_NONE;
        e.vgcRegisterCalls = 0;
        e.vgcDeregisterCalls = 0;
        e.vgcSubscribed = false;
        e.vgcDescription.clear();
        e.vgcAlarmNull = true;
        e.vgcUserData = nullptr;
        e.vgcSubscriber = nullptr;
        e.vgcHandleIssued = nullptr;
        e.lastDeregistered = nullptr;
        e.vgcHandleSerial = 0;
    }
    liveSubscriber.store(nullptr);
    liveUserData.store(nullptr);
    watchedMonitor.store(nullptr);
    copiesUnderMonitor.store(0);
    copiesSeen.store(0);

    JNINativeInterface_ *table = jniTable();
    if (table->SetByteArrayRegion != watchedSetByteArrayRegion) {
        coreSetByteArrayRegion = table->SetByteArrayRegion;
        table->SetByteArrayRegion = watchedSetByteArrayRegion;
    }

    offerExtension("com.velmor.RegisterTraceSubscriber", reinterpret_cast<jvmtiExtensionFunction>(registerTraceSubscriber), 5);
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
    e.registerCalls++;
    if (e.registerResult != JVMTI_ERROR_NONE) return e.registerResult;
    e.subscribed = true;
    e.description = description != nullptr ? description : "";
    e.alarmNull = alarm == nullptr;
    e.userData = userData;
    e.env = env;
    e.subscriber = subscriber;
    liveUserData.store(userData);
    liveSubscriber.store(subscriber);
    if (subscriptionId != nullptr) *subscriptionId = &e;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL getTraceMetadata(jvmtiEnv *, void **block, jint *length) {
    countJvmtiCall("GetTraceMetadata");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.metadataCalls++;
    if (e.metadataResult != JVMTI_ERROR_NONE) return e.metadataResult;
    if (e.useRaw) {
        *block = const_cast<void *>(e.metadataRaw);
        *length = e.metadataRawLength;
    } else {
        *block = e.metadata.empty() ? nullptr : e.metadata.data();
        *length = static_cast<jint>(e.metadata.size());
    }
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL flushTraceData(jvmtiEnv *) {
    countJvmtiCall("FlushTraceData");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.flushCalls++;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL registerVerboseGCSubscriber(jvmtiEnv *, const char *description, lvTraceSubscriberFn subscriber,
                                               lvVerboseGCAlarmFn alarm, void *userData, void **handle) {
    countJvmtiCall("RegisterVerboseGCSubscriber");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.vgcRegisterCalls++;
    if (e.vgcRegisterResult != JVMTI_ERROR_NONE) return e.vgcRegisterResult;
    e.vgcSubscribed = true;
    e.vgcDescription = description != nullptr ? description : "";
    e.vgcAlarmNull = alarm == nullptr;
    e.vgcUserData = userData;
    e.vgcSubscriber = subscriber;
    e.vgcHandleIssued = &vgcHandles[e.vgcHandleSerial++ % sizeof vgcHandles];
    if (handle != nullptr) *handle = e.vgcHandleIssued;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL deregisterVerboseGCSubscriber(jvmtiEnv *, void *handle, void *) {
    countJvmtiCall("DeregisterVerboseGCSubscriber");
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.vgcDeregisterCalls++;
    e.lastDeregistered = handle;
    // A refused deregistration leaves the subscriber in place: the VM may
    // still deliver.
    bool ended = e.vgcDeregisterResult == JVMTI_ERROR_NONE || e.vgcDeregisterResult == JVMTI_ERROR_NOT_AVAILABLE;
    if (ended && handle != nullptr && handle == e.vgcHandleIssued) {
        e.vgcSubscribed = false;
        e.vgcSubscriber = nullptr;
    }
    return e.vgcDeregisterResult;
}

void setRegisterResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().registerResult = err;
}
int registerCalls() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().registerCalls;
}
bool subscribed() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().subscribed;
}
std::string registeredDescription() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().description;
}
bool registeredAlarmIsNull() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().alarmNull;
}
void *registeredUserData() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().userData;
}
jvmtiEnv *registeredEnv() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().env;
}

jvmtiError deliver(const void *block, jlong length) {
    lvTraceSubscriberFn subscriber = liveSubscriber.load();
    if (subscriber == nullptr) {
        fprintf(stderr, "fakevm: trace delivery without a registered subscriber\n");
        abort();
    }
    return subscriber(jvmti(), const_cast<void *>(block), length, liveUserData.load());
}

void setMetadata(const std::vector<unsigned char> &block, jvmtiError result) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().metadata = block;
    engine().metadataResult = result;
    engine().useRaw = false;
}
void setMetadataRaw(const void *block, jint length) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().metadataRaw = block;
    engine().metadataRawLength = length;
    engine().metadataResult = JVMTI_ERROR_NONE;
    engine().useRaw = true;
}
int metadataCalls() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().metadataCalls;
}
const void *metadataBlockAddress() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().useRaw ? engine().metadataRaw : engine().metadata.data();
}
int flushCalls() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().flushCalls;
}

void setVerboseGCRegisterResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().vgcRegisterResult = err;
}
void setVerboseGCDeregisterResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(engine().lock);
    engine().vgcDeregisterResult = err;
}
int verboseGCRegisterCalls() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcRegisterCalls;
}
int verboseGCDeregisterCalls() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcDeregisterCalls;
}
bool verboseGCSubscribed() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcSubscribed;
}
std::string verboseGCDescription() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcDescription;
}
bool verboseGCAlarmIsNull() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcAlarmNull;
}
void *verboseGCUserData() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcUserData;
}
void *verboseGCHandleIssued() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().vgcHandleIssued;
}
void *lastDeregisteredHandle() {
    std::lock_guard<std::mutex> g(engine().lock);
    return engine().lastDeregistered;
}

jvmtiError deliverVerboseGC(const void *bytes, jlong length) {
    lvTraceSubscriberFn subscriber;
    void *userData;
    {
        std::lock_guard<std::mutex> g(engine().lock);
        subscriber = engine().vgcSubscriber;
        userData = engine().vgcUserData;
    }
    if (subscriber == nullptr) return static_cast<jvmtiError>(-1);
    jvmtiError result = JVMTI_ERROR_NONE;
    std::thread vmThread([&] { result = subscriber(jvmti(), const_cast<void *>(bytes), length, userData); });
    vmThread.join();
    return result;
}

void watchMonitorDuringArrayCopies(jrawMonitorID monitor) { watchedMonitor.store(monitor); }
long arrayCopiesUnderMonitor() { return copiesUnderMonitor.load(); }
long arrayCopies() { return copiesSeen.load(); }

}  // namespace trace
}  // namespace fakevm
