// Stand-in VM for the heap subsystem: loaded classes, a heap of objects with
// sizes and tags, class methods, and the extensions GetZ7method and
// GetMethodAndClassNames.
#ifndef LUMIVANE_FAKE_HEAP_H
#define LUMIVANE_FAKE_HEAP_H

#include <jni.h>
#include <jvmti.h>

#include <functional>
#include <string>

#include "agent/vm_extensions.h"

namespace fakevm {

// Clears the heap script and installs the slots GetLoadedClasses, SetTag,
// GetTag, IterateOverHeap, GetClassMethods, GetMethodName,
// GetMethodDeclaringClass (JVMTI) and GetMethodID (JNI); offers both
// extensions. Call after fakevm::reset(). The agent's slots are not filled.
void installHeap();

// ---- classes and objects ------------------------------------------------------
// Defines a class and appends it to the list GetLoadedClasses answers.
jclass loadHeapClass(const char *internalName);
// Objects on the heap: `count` objects of `cls`, each `size` bytes. The class
// need not be loaded (a class loaded after the agent's GetLoadedClasses).
void addHeapObjects(jclass cls, long count, jlong size);
// Sets a tag as another JVMTI environment would (no call counted).
void setHeapTag(jobject obj, jlong tag);
jlong heapTag(jobject obj);
// Each GetLoadedClasses call answers the list rotated one step further, so
// consecutive calls see the classes at different positions.
void setRotateLoadedClasses(bool on);
// Runs inside IterateOverHeap, before the first object.
void setDuringWalk(std::function<void()> hook);
// Runs once, at the end of the next GetLoadedClasses call (its list already
// taken), then is cleared.
void setAfterNextLoadedClasses(std::function<void()> hook);

// ---- per-call faults -----------------------------------------------------------
enum HeapSlot {
    HEAP_GET_LOADED_CLASSES,
    HEAP_SET_TAG,
    HEAP_ITERATE_OVER_HEAP,
    HEAP_GET_CLASS_METHODS,
    HEAP_SLOT_COUNT
};
// The n-th call (1-based, from now) of `slot` answers `err`.
void failHeapCallAt(HeapSlot slot, long n, jvmtiError err);
long heapCalls(HeapSlot slot);
jint lastIterateFilter();
// SetTag calls made while another thread's walk was running.
long setTagsDuringWalk();

// ---- methods and extensions -----------------------------------------------------
// A method of `cls` as GetClassMethods lists it (in order of adding). The
// jmethodID designates a word holding the method's VM method pointer.
jmethodID addHeapMethod(jclass cls, const char *name, const char *sig);
void *vmMethodOf(jmethodID method);
// GetClassMethods for `cls` answers `err` (0 clears).
void failClassMethods(jclass cls, jvmtiError err);
// GetZ7method for `method` answers `err` (0 clears).
void failZ7method(jmethodID method, jvmtiError err);
// Runs at each GetZ7method call.
void setDuringZ7method(std::function<void()> hook);
long z7methodCalls();

// GetMethodAndClassNames writes, for each known pointer, the method name and
// then the class signature, each NUL-terminated, one after the other from the
// start of the buffer; record code 0, first pointer at the method name,
// second at the class name. An unknown pointer
// gets JVMTI_ERROR_INVALID_METHODID; names that do not fit in the offered
// length get JVMTI_ERROR_OUT_OF_MEMORY.
// Record code for this VM method pointer instead of resolving it (0 clears).
void setMethodNameCode(void *vmMethod, jint code);
// Whole-call answer (0: normal), given after the names and records are written.
void setMethodAndClassNamesResult(jvmtiError err);
long methodAndClassNamesCalls();
jint lastNameBufferLength();  // the length the agent offered
// Runs at each GetByteArrayElements call (before the core's work).
void setDuringGetByteArrayElements(std::function<void()> hook);

lvGetZ7methodFn z7methodFunction();
lvGetMethodAndClassNamesFn methodAndClassNamesFunction();

}  // namespace fakevm

#endif
