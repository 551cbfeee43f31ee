// The stand-in VM's trace engine: trace subscription (the subscriber and its
// user data are kept so tests can deliver blocks on one or many threads),
// scripted trace metadata, a counting flush, and verbose GC subscription
// delivering bytes on VM threads.
#ifndef LUMIVANE_FAKE_TRACE_H
#define LUMIVANE_FAKE_TRACE_H

#include <jni.h>
#include <jvmti.h>

#include <string>
#include <vector>

#include "agent/vm_extensions.h"

namespace fakevm {
namespace trace {

// After fakevm::reset(): clears the engine, offers the five trace and
// verbose GC extensions and installs the watched SetByteArrayRegion.
void install();

// ---- the extension functions ------------------------------------------------
jvmtiError JNICALL registerTraceSubscriber(jvmtiEnv *, const char *description, lvTraceSubscriberFn subscriber,
                                           lvTraceAlarmFn alarm, void *userData, void **subscriptionId);
jvmtiError JNICALL getTraceMetadata(jvmtiEnv *, void **block, jint *length);
jvmtiError JNICALL flushTraceData(jvmtiEnv *);
jvmtiError JNICALL registerVerboseGCSubscriber(jvmtiEnv *, const char *description, lvTraceSubscriberFn subscriber,
                                               lvVerboseGCAlarmFn alarm, void *userData, void **handle);
jvmtiError JNICALL deregisterVerboseGCSubscriber(jvmtiEnv *, void *handle, void *unused);

// ---- the engine's state -------------------------------------------------------
// What the engine was told to answer and what it has seen, read whole under
// its lock by state() and reset by assignment in install().
struct TraceEngineState {
    // trace subscription
    jvmtiError registerResult = JVMTI_ERROR_NONE;  // answer of registrations (0 = accept)
    int registerCalls = 0;
    bool subscribed = false;  // a registration was accepted
    std::string registeredDescription;
    bool registeredAlarmIsNull = true;
    void *registeredUserData = nullptr;
    jvmtiEnv *registeredEnv = nullptr;
    lvTraceSubscriberFn subscriber = nullptr;
    // metadata and flush
    std::vector<unsigned char> metadata;
    const void *metadataRaw = nullptr;
    jint metadataRawLength = 0;
    bool useRaw = false;
    jvmtiError metadataResult = JVMTI_ERROR_NONE;
    int metadataCalls = 0;
    int flushCalls = 0;
    // verbose GC
    jvmtiError verboseGCRegisterResult = JVMTI_ERROR_NONE;
    jvmtiError verboseGCDeregisterResult = JVMTI_ERROR_NONE;
    int verboseGCRegisterCalls = 0;
    int verboseGCDeregisterCalls = 0;
    bool verboseGCSubscribed = false;
    std::string verboseGCDescription;
    bool verboseGCAlarmIsNull = true;
    void *verboseGCUserData = nullptr;
    lvTraceSubscriberFn verboseGCSubscriber = nullptr;
    void *verboseGCHandleIssued = nullptr;   // the handle the last accepted registration filled
    void *lastDeregisteredHandle = nullptr;  // the handle the last deregistration received
    int verboseGCHandleSerial = 0;
};
TraceEngineState state();

// ---- scripting ---------------------------------------------------------------
void setRegisterResult(jvmtiError err);  // answer of the next registrations (0 = accept)
// Calls the registered subscriber on the calling thread, as the VM does,
// with fakevm::jvmti() and the registered user data; aborts if none.
jvmtiError deliver(const void *block, jlong length);
// The block GetTraceMetadata hands out (owned by the VM, never freed by the
// agent) and its answer; a non-zero answer leaves the outputs untouched.
void setMetadata(const std::vector<unsigned char> &block, jvmtiError result = JVMTI_ERROR_NONE);
// A block handed out with a length that differs from its real size.
void setMetadataRaw(const void *block, jint length);
void setVerboseGCRegisterResult(jvmtiError err);
void setVerboseGCDeregisterResult(jvmtiError err);
// Calls the verbose GC subscriber, if one is registered, on a new VM thread
// and waits for it; answers its result (or -1 with no subscriber).
jvmtiError deliverVerboseGC(const void *bytes, jlong length);

// ---- array copies and the trace monitor ----------------------------------------
// From now on every SetByteArrayRegion checks whether the calling thread
// holds `monitor` (null stops watching).
void watchMonitorDuringArrayCopies(jrawMonitorID monitor);
long arrayCopiesUnderMonitor();
long arrayCopies();

}  // namespace trace
}  // namespace fakevm

#endif
