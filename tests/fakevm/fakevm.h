// The stand-in VM: a JavaVM, a JNIEnv and a jvmtiEnv whose function tables
// have every slot filled. Slots the core implements work; every other slot is
// a trap that names itself on stderr and aborts. Subsystem fakes (files
// tests/fakevm/fake_<subsystem>.cpp) install further slots into the tables
// and offer scripted extension functions through the registry below.
//
// All state is process-wide; fakevm::reset() returns it to a clean VM.
// The core is thread-safe (one internal mutex); pending exceptions are
// per thread.
#ifndef LUMIVANE_FAKEVM_H
#define LUMIVANE_FAKEVM_H

#include <jni.h>
#include <jvmti.h>

#include <functional>
#include <string>
#include <vector>

namespace fakevm {

// ---- lifecycle -------------------------------------------------------------
// Fresh VM: tables restored to core defaults (subsystem slots removed), all
// objects, classes, monitors, extensions, callbacks, counters and fault
// injections cleared, GetEnv answering JNI_OK for both interfaces.
void reset();

JavaVM *vm();
JNIEnv *jni();
jvmtiEnv *jvmti();

// Mutable tables, for subsystem fakes to install their slots after reset().
JNINativeInterface_ *jniTable();
jvmtiInterface_1_ *jvmtiTable();

// ---- JavaVM::GetEnv ----------------------------------------------------------
// Answers for GetEnv(JVMTI_VERSION_1_0) and GetEnv(JNI_VERSION_1_4); any
// other version answers JNI_EVERSION. A non-zero answer leaves *penv null.
void setGetEnvJvmtiResult(jint result);
void setGetEnvJniResult(jint result);
int getEnvCalls();

// ---- JVMTI memory accounting -------------------------------------------------
long outstandingBlocks();  // Allocate'd and not yet Deallocate'd
long allocateCalls();      // Allocate calls since reset/resetCounters
long deallocateCalls();
long doubleFrees();              // Deallocate of a block already given back
long foreignFrees();             // Deallocate of a pointer never handed out
void resetAllocationCounters();  // zero the call counters (not the blocks)
// Fail the k-th Allocate call counted from now (1-based); 0 disables.
void failAllocateAt(long k);
// Fail every Allocate asking for more than `bytes`; negative disables.
void failAllocateAbove(jlong bytes);
// Every Deallocate answers this error (and keeps the block); 0 disables.
void failDeallocate(jvmtiError err);
bool allocationFaultHit();  // the injected k-th failure happened
// Hands out a block through the same accounting (for subsystem fakes that
// give the agent memory it must Deallocate).
unsigned char *vmAllocate(jlong bytes);
// (vmAllocate never fails and is not an Allocate call: it neither counts in
// allocateCalls nor takes part in failAllocateAt/failAllocateAbove. The core
// hands out its own answer blocks - extension lists, class signatures,
// error names - the same way.)

// ---- raw monitors ------------------------------------------------------------
// Calls to CreateRawMonitor/Enter/Exit/Wait/Notify... counted per kind.
enum MonitorOp { MON_CREATE, MON_DESTROY, MON_ENTER, MON_EXIT, MON_OP_COUNT };
// Fail the n-th call (1-based, counted from now) of `op` with `err`.
void failMonitorOpAt(MonitorOp op, long n, jvmtiError err);
long monitorOpCalls(MonitorOp op);
// Runs on the calling thread while it owns the monitor: right after each
// RawMonitorEnter that succeeded (MON_ENTER) and right before each
// RawMonitorExit gives it up (MON_EXIT). Set and cleared only while no thread
// uses raw monitors; reset() clears it.
using RawMonitorHook = std::function<void(MonitorOp op, jrawMonitorID monitor)>;
void setRawMonitorHook(const RawMonitorHook &hook);
std::string rawMonitorName(jrawMonitorID m);  // "" when unknown
bool rawMonitorHeldByMe(jrawMonitorID m);     // current thread owns it
int rawMonitorCount();

// ---- capabilities --------------------------------------------------------------
// AddCapabilities is all-or-nothing over the potential set, as HotSpot's is:
// any requested bit outside it answers JVMTI_ERROR_NOT_AVAILABLE and adds none.
void setPotentialCapabilities(const jvmtiCapabilities &caps);
jvmtiCapabilities ownedCapabilities();
std::vector<jvmtiCapabilities> addCapabilitiesRequests();  // every request seen
void setAddCapabilitiesResult(jvmtiError err);             // forced answer; 0 = normal

// ---- events ---------------------------------------------------------------------
const jvmtiEventCallbacks &eventCallbacks();
jint eventCallbacksSize();  // size_of_callbacks last passed
bool eventEnabled(jvmtiEvent ev);
// The phase GetPhase answers (JVMTI_PHASE_LIVE after reset). fireVMStart,
// fireVMInit and fireVMDeath move it as the VM would (start, live, dead).
// Core slots called outside their phases answer JVMTI_ERROR_WRONG_PHASE:
// capabilities, callbacks, notification modes and extension listings need
// onload or live, GetClassSignature start or live; memory, raw monitors,
// GetPhase, GetErrorName and DisposeEnvironment work in every phase.
void setPhase(jvmtiPhase phase);
// Each fire* calls its callback only when it is set and its event enabled.
void fireVMStart();  // calls VMStart with jni()
void fireVMInit();   // calls VMInit with jni() and a thread object
void fireVMDeath();
bool environmentDisposed();  // DisposeEnvironment was called

// ---- extension registry ---------------------------------------------------------
// GetExtensionFunctions lists the offered entries in offering order; every
// block of the list (entries, ids, descriptions, params, param names, errors)
// is a separate accounted allocation (an entry without parameters has a null
// params array; every entry has a one-element errors array).
void offerExtension(const char *id, jvmtiExtensionFunction fn, int paramCount = 2);
void setGetExtensionFunctionsResult(jvmtiError err);
// Extension events: entries offered likewise (blocks accounted); the answer
// can be forced.
void offerExtensionEvent(const char *id, int paramCount = 1);
void setGetExtensionEventsResult(jvmtiError err);
// The fifteen identifiers the agent looks for.
extern const char *const kExtensionIds[15];
// A do-nothing extension function answering 0, usable for any identifier.
jvmtiExtensionFunction noopExtension();

// ---- Java objects ---------------------------------------------------------------
// Objects live in one table. Every reference is its own handle to an object:
// each local ref a JNI call returns, each global ref, each handle these
// helpers return; handles are never reused within one reset epoch, so a
// deleted or stale one is caught (JNI slots abort naming themselves).
// Compare objects with IsSameObject. A class has one permanent handle
// (defineClass/findClass/objectClass answer it; DeleteLocalRef ignores it).
// Helper handles are not local refs and do not count in liveLocalRefs.
// Strings, arrays and classes are objects with a class.
jclass defineClass(const char *internalName);  // e.g. "java/lang/Thread"
jclass findClass(const char *internalName);    // null if not defined
// IsInstanceOf and GetMethodID/GetStaticMethodID follow the superclass chain.
void setSuperclass(jclass cls, jclass super);
std::string classSignature(jclass cls);  // "Ljava/lang/Thread;" / "[I"
// Make GetClassSignature fail for this class with `err` (0 clears).
void failClassSignature(jclass cls, jvmtiError err);
jobject newObject(jclass cls);
jclass objectClass(jobject obj);
jstring newString(const char *utf);
std::string stringValue(jstring s);  // UTF bytes
bool isString(jobject o);
jobjectArray newObjectArray(jclass elementClass, jsize length);
jobject objectArrayElement(jobjectArray a, jsize i);
void setObjectArrayElement(jobjectArray a, jsize i, jobject value);
jsize arrayLength(jarray a);
// Primitive arrays: raw element bytes, e.g. bytes of a jbyteArray.
jarray newPrimitiveArray(char typeChar, jsize length);  // 'Z','B','C','S','I','J','F','D'
std::vector<unsigned char> primitiveArrayBytes(jarray a);
void setPrimitiveArrayBytes(jarray a, const std::vector<unsigned char> &bytes);  // same size
bool isValidObject(jobject o);
long liveLocalRefs();   // local refs made by JNI calls and not deleted (PopLocalFrame deletes its frame's)
long liveGlobalRefs();  // NewGlobalRef handles not deleted
// Deletes of invalid/wrong-kind references and releases of chars/elements
// that were not borrowed (each also reported on stderr).
long refMisuses();
// GetStringUTFChars not yet released; Get<Prim>ArrayElements and
// GetPrimitiveArrayCritical not yet released with mode 0 or JNI_ABORT.
long outstandingStringChars();
long outstandingArrayElements();
jint lastEnsureLocalCapacity();
// EnsureLocalCapacity refuses (JNI_ERR, nothing thrown) any request above
// `most`, as HotSpot does above its MaxJNILocalCapacity; 0 lifts the limit.
void setMaxLocalCapacity(jint most);

// Static methods: a class gets a static method implemented by a C++ function
// taking the JNIEnv, the class and the method's arguments as jvalues.
using StaticMethodImpl = std::function<void(JNIEnv *, jclass, const jvalue *args)>;
jmethodID addStaticMethod(jclass cls, const char *name, const char *sig, StaticMethodImpl impl);
// A static method with a result, for CallStatic{Object,Int,Boolean,Long}Method.
// The result is ignored when the impl leaves an exception pending.
using StaticMethodImplR = std::function<jvalue(JNIEnv *, jclass, const jvalue *args)>;
jmethodID addStaticMethodReturning(jclass cls, const char *name, const char *sig, StaticMethodImplR impl);
// Instance methods as GetClassMethods sees them (for heap fakes).
jmethodID addMethod(jclass cls, const char *name, const char *sig);
std::vector<jmethodID> classMethods(jclass cls);
std::string methodName(jmethodID m);
std::string methodSignature(jmethodID m);
jclass methodClass(jmethodID m);
bool isValidMethod(jmethodID m);

// ---- exceptions -----------------------------------------------------------------
// Throw on the calling thread (as a JNI call that fails would).
void throwNew(const char *classInternalName, const char *message);
bool exceptionPending();
std::string pendingExceptionClass();  // internal name, "" when none
std::string pendingExceptionMessage();
void clearException();
// ExceptionDescribe prints "Exception in thread \"main\" <class with dots>: <msg>\n".
// JNI calls can be made to fail: the n-th call (from now) of `slot` answers
// null/failure with an exception of class `exClass` pending.
void failJniCallAt(const char *slot, long n, const char *exClass = "java/lang/OutOfMemoryError");
// (n <= 0 disarms.) A JNI call made with an exception pending is reported on
// stderr as "fakevm: JNI call <slot> with pending exception" and counted;
// the exception slots, Release*/Delete*, MonitorExit and Push/PopLocalFrame
// are exempt.
long jniCallsWithPendingException();
// (jni.h's C++ wrappers of variadic calls, e.g. env->CallStaticVoidMethod,
// go through the ...V slots and are counted there.)
long jniCalls(const char *slot);        // calls of that JNI slot
long jvmtiCalls(const char *slot);      // calls of that JVMTI slot
void countJvmtiCall(const char *slot);  // for subsystem slots
void countJniCall(const char *slot);
// consumeJniFault answers true when this call of `slot` must fail; the
// injected exception is then already pending. countJniCall also does the
// pending-exception report.
bool consumeJniFault(const char *slot);  // for subsystem JNI slots

// ---- helpers for tests ----------------------------------------------------------
// Runs `call` and returns what it wrote to fd 2 (stdout untouched).
std::string captureStderr(const std::function<void()> &call);

// Allocation-failure sweep. `run(faultHit)` is called first with no fault
// (faultHit false) to learn the allocation count, then for k = 1, 2, ...
// with the k-th Allocate failing, until a run makes fewer than k
// allocations. After each run the sweep asserts (gtest) that no block is
// outstanding beyond the ones outstanding before the run; `run` itself
// asserts that its answer is exactly the full one or the empty one.
// `setup` (optional) runs before each iteration, outside the accounting.
// faultHit is true for the runs whose k-th Allocate exists in the clean run
// (k <= N), so they meet the failure; the last run (k = N + 1) gets false.
// The sweep also asserts that doubleFrees/foreignFrees did not move and that
// every GetStringUTFChars / Get<Prim>ArrayElements / GetPrimitiveArrayCritical
// made during the run was released; no injected failure stays armed after it.
// Returns the number of faulted runs.
int allocationSweep(const std::function<void(bool faultHit)> &run, const std::function<void()> &setup = nullptr);

}  // namespace fakevm

#endif
