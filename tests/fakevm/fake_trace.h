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

// ---- trace subscription ------------------------------------------------------
void setRegisterResult(jvmtiError err);     // answer of the next registrations (0 = accept)
int registerCalls();
bool subscribed();                          // a registration was accepted
std::string registeredDescription();
bool registeredAlarmIsNull();
void *registeredUserData();
jvmtiEnv *registeredEnv();
// Calls the registered subscriber on the calling thread, as the VM does,
// with fakevm::jvmti() and the registered user data; aborts if none.
jvmtiError deliver(const void *block, jlong length);

// ---- metadata and flush -------------------------------------------------------
// The block GetTraceMetadata hands out (owned by the VM, never freed by the
// agent) and its answer; a non-zero answer leaves the outputs untouched.
void setMetadata(const std::vector<unsigned char> &block, jvmtiError result = JVMTI_ERROR_NONE);
// A block handed out with a length that differs from its real size.
void setMetadataRaw(const void *block, jint length);
int metadataCalls();
const void *metadataBlockAddress();
int flushCalls();

// ---- verbose GC --------------------------------------------------------------
void setVerboseGCRegisterResult(jvmtiError err);
void setVerboseGCDeregisterResult(jvmtiError err);
int verboseGCRegisterCalls();
int verboseGCDeregisterCalls();
bool verboseGCSubscribed();
std::string verboseGCDescription();
bool verboseGCAlarmIsNull();
void *verboseGCUserData();
void *verboseGCHandleIssued();       // the handle the last accepted registration filled
void *lastDeregisteredHandle();      // the handle the last deregistration received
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
