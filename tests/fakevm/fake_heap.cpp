// Stand-in VM heap: see fake_heap.h.
#include "fake_heap.h"

#include "fakevm.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace fakevm {
namespace {

// Plays the VM's heap, tag and method queries from a script held in one HeapState behind one
// mutex. Setters fill that script, the functions put into the JVMTI and JNI tables read it, and
// counters in it record what the caller did. Hooks are copied or moved out under the mutex and run
// after it is released, so a hook may call the setters. A class's tag lives in a map keyed by
// handle, while each heap object carries its own tag. installHeap has to run first, since it
// replaces the script and puts the functions in place.
struct HeapObject {
    jclass cls;
    jlong size;
    jlong tag;
};

// The jmethodID is the address of this record; its first word is what the
// jmethodID designates, the method's VM method pointer.
struct HeapMethod {
    // Has to stay the first member, because code that reads a word through the jmethodID gets
    // whatever is stored here.
    void *vmMethod;
    jclass cls;
    std::string name;
    std::string sig;
    // Answer of GetZ7method for this method; only JVMTI_ERROR_NONE lets the pointer above be
    // handed out.
    jvmtiError z7Error;
};

// Everything a test can script or read back. It is swapped as a whole on install, so a new member
// needs only a default value here to be reset.
struct HeapState {
    std::vector<jclass> loaded;
    std::vector<HeapObject> objects;
    // Keyed by what identityOf returns, not by the reference a caller passed. A missing entry
    // means tag 0.
    std::unordered_map<jobject, jlong> tags;
    bool rotate = false;
    long rotation = 0;
    std::function<void()> duringWalk;
    std::function<void()> afterLoadedClasses;
    // Absolute call number at which a slot fails, compared with calls below; 0 means no fault is
    // set.
    long failAt[HEAP_SLOT_COUNT] = {};
    jvmtiError failErr[HEAP_SLOT_COUNT] = {};
    long calls[HEAP_SLOT_COUNT] = {};
    jint lastFilter = -1;
    long setTagsDuringWalk = 0;
    // A deque because its push_back leaves existing elements where they are. The jmethodIDs and
    // the two maps below hold addresses of these elements, which a growing vector would
    // invalidate.
    std::deque<HeapMethod> methods;
    std::map<void *, HeapMethod *> byVmMethod;
    std::map<jclass, std::vector<HeapMethod *>> classMethods;
    std::map<jclass, jvmtiError> classMethodErrors;
    std::map<void *, jint> nameCodes;
    std::function<void()> duringZ7;
    long z7Calls = 0;
    jvmtiError namesResult = JVMTI_ERROR_NONE;
    long namesCalls = 0;
    // Stays -1 until a call offers a length, and returns to -1 when a call passes no length
    // pointer.
    jint lastLength = -1;
    std::function<void()> duringGetBytes;
};

std::mutex mu;
HeapState *state = new HeapState();
// Lets identityOf notice that its cached class handle belongs to an earlier install.
unsigned resets = 0;  // installHeap calls; a reset VM redefines its classes
// Counts walks over all threads, while walking marks only the thread doing one. Together they tell
// a SetTag from the walking thread apart from one made by another thread.
std::atomic<int> walksActive{0};
thread_local bool walking = false;
// The function found in the JNI table at install time, to which the hooked version forwards.
jbyte *(JNICALL *coreGetByteArrayElements)(JNIEnv *, jbyteArray, jboolean *) = nullptr;

// Answers the injected error of `slot` when its call number is due.
jvmtiError countAndFault(HeapSlot slot) {
    // The caller holds mu. Failing calls are counted too, and the test below is for equality, so a
    // fault fires once and later calls succeed again.
    long n = ++state->calls[slot];
    if (state->failAt[slot] != 0 && n == state->failAt[slot]) return state->failErr[slot];
    return JVMTI_ERROR_NONE;
}

// The identity a tag belongs to: a class's permanent handle, whatever local
// reference names it; any other object by its handle.
jobject identityOf(jobject o) {
    // Cached per thread and looked up again when resets has moved on. The start value ~0u differs
    // from the initial count of 0, so a thread's first call does the lookup. Callers hold mu,
    // which also guards resets.
    static thread_local jclass classClass = nullptr;
    static thread_local unsigned seenResets = ~0u;
    if (seenResets != resets) {
        classClass = defineClass("java/lang/Class");
        seenResets = resets;
    }
    if (objectClass(o) != classClass) return o;
    std::string sig = classSignature(static_cast<jclass>(o));
    // Turns a signature into the name findClass takes: "Ljava/lang/String;" has 18 characters, so
    // 16 are kept from index 1, giving "java/lang/String". An array signature such as "[I" is
    // already its own name.
    std::string name = sig[0] == '[' ? sig : sig.substr(1, sig.size() - 2);
    return findClass(name.c_str());
}

jlong tagOf(jobject o) {
    auto it = state->tags.find(o);
    return it == state->tags.end() ? 0 : it->second;
}

// Compares addresses instead of following the id, so an unknown jmethodID gives null and is never
// dereferenced. The caller holds mu.
HeapMethod *methodOf(jmethodID m) {
    for (HeapMethod &hm : state->methods) {
        if (reinterpret_cast<jmethodID>(&hm) == m) return &hm;
    }
    return nullptr;
}

jvmtiError JNICALL fakeGetLoadedClasses(jvmtiEnv *, jint *count, jclass **classes) {
    countJvmtiCall("GetLoadedClasses");
    std::vector<jclass> list;
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> g(mu);
        // The injected fault comes before the argument checks and before the one-shot hook is
        // taken, so a failed call leaves that hook waiting for the next one.
        jvmtiError err = countAndFault(HEAP_GET_LOADED_CLASSES);
        if (err != JVMTI_ERROR_NONE) return err;
        if (count == nullptr || classes == nullptr) return JVMTI_ERROR_NULL_POINTER;
        list = state->loaded;
        if (state->rotate && !list.empty()) {
            // With classes A, B, C the first call answers A B C, the second B C A, the third C A
            // B, and the fourth starts over. The empty list is excluded above because the
            // remainder would divide by zero.
            std::rotate(list.begin(), list.begin() + (state->rotation++ % static_cast<long>(list.size())), list.end());
        }
        // Swapping with an empty function takes the hook out and clears it in one step, which is
        // what makes it run once.
        after.swap(state->afterLoadedClasses);
    }
    if (after) after();
    jclass *out = nullptr;
    // With no classes loaded the answer is count 0 and a null array, without any allocation.
    if (!list.empty()) {
        out = reinterpret_cast<jclass *>(vmAllocate(static_cast<jlong>(list.size() * sizeof(jclass))));
        if (out == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
        // One new local reference per class, as a VM hands them out.
        JNIEnv *j = jni();
        for (size_t i = 0; i < list.size(); i++) out[i] = static_cast<jclass>(j->NewLocalRef(list[i]));
    }
    *count = static_cast<jint>(list.size());
    *classes = out;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL fakeSetTag(jvmtiEnv *, jobject obj, jlong tag) {
    countJvmtiCall("SetTag");
    // Counts attempts, so a call that fails further down is included. A SetTag made by the
    // duringWalk hook on the walking thread is left out, because walking is true there.
    if (walksActive.load() > 0 && !walking) {
        std::lock_guard<std::mutex> g(mu);
        state->setTagsDuringWalk++;
    }
    std::lock_guard<std::mutex> g(mu);
    jvmtiError err = countAndFault(HEAP_SET_TAG);
    if (err != JVMTI_ERROR_NONE) return err;
    if (obj == nullptr) return JVMTI_ERROR_INVALID_OBJECT;
    // Tagging through a local reference has to reach the same entry as tagging through the
    // permanent handle, or the walk would not see the class's tag.
    jobject id = identityOf(obj);
    // Tag 0 means untagged, so the entry is removed instead of stored.
    if (tag == 0) {
        state->tags.erase(id);
    } else {
        state->tags[id] = tag;
    }
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL fakeGetTag(jvmtiEnv *, jobject obj, jlong *tag) {
    countJvmtiCall("GetTag");
    std::lock_guard<std::mutex> g(mu);
    if (obj == nullptr) return JVMTI_ERROR_INVALID_OBJECT;
    if (tag == nullptr) return JVMTI_ERROR_NULL_POINTER;
    *tag = tagOf(identityOf(obj));
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL fakeIterateOverHeap(jvmtiEnv *, jvmtiHeapObjectFilter filter, jvmtiHeapObjectCallback callback,
                                       const void *userData) {
    countJvmtiCall("IterateOverHeap");
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(mu);
        // Recorded before any check, so a test can read the filter even of a call that was
        // refused.
        state->lastFilter = filter;
        jvmtiError err = countAndFault(HEAP_ITERATE_OVER_HEAP);
        if (err != JVMTI_ERROR_NONE) return err;
        if (!ownedCapabilities().can_tag_objects) return JVMTI_ERROR_MUST_POSSESS_CAPABILITY;
        if (filter != JVMTI_HEAP_OBJECT_TAGGED && filter != JVMTI_HEAP_OBJECT_UNTAGGED &&
            filter != JVMTI_HEAP_OBJECT_EITHER) {
            return JVMTI_ERROR_ILLEGAL_ARGUMENT;
        }
        if (callback == nullptr) return JVMTI_ERROR_NULL_POINTER;
        hook = state->duringWalk;
    }
    walksActive++;
    // Both marks are set before the hook runs and mu is free at that point, so the hook can let
    // another thread complete a SetTag that counts as made during the walk.
    walking = true;
    if (hook) hook();
    {
        // The heap does not change while it is walked.
        std::lock_guard<std::mutex> g(mu);
        jclass lastClass = nullptr;
        jlong lastClassTag = 0;
        for (HeapObject &o : state->objects) {
            // The class tag is looked up once per run of neighbours with the same class: objects A
            // A B A need three lookups. The cached value stays right because tags cannot change
            // while mu is held.
            if (o.cls != lastClass) {
                lastClass = o.cls;
                lastClassTag = tagOf(o.cls);
            }
            if (filter == JVMTI_HEAP_OBJECT_TAGGED && o.tag == 0) continue;
            if (filter == JVMTI_HEAP_OBJECT_UNTAGGED && o.tag != 0) continue;
            // The callback gets the address of the stored tag, so what it writes remains for later
            // walks. An abort ends the loop but the call still answers JVMTI_ERROR_NONE.
            if (callback(lastClassTag, o.size, &o.tag, const_cast<void *>(userData)) == JVMTI_ITERATION_ABORT) break;
        }
    }
    walking = false;
    walksActive--;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL fakeGetClassMethods(jvmtiEnv *, jclass cls, jint *count, jmethodID **methods) {
    countJvmtiCall("GetClassMethods");
    std::vector<HeapMethod *> list;
    {
        std::lock_guard<std::mutex> g(mu);
        jvmtiError err = countAndFault(HEAP_GET_CLASS_METHODS);
        if (err != JVMTI_ERROR_NONE) return err;
        // The method lists are keyed by permanent handle, while callers may pass one of the local
        // references from GetLoadedClasses.
        cls = static_cast<jclass>(identityOf(cls));
        auto e = state->classMethodErrors.find(cls);
        if (e != state->classMethodErrors.end()) return e->second;
        if (count == nullptr || methods == nullptr) return JVMTI_ERROR_NULL_POINTER;
        // A class without methods gets an empty list here, and the caller then receives count 0
        // and a null array.
        list = state->classMethods[cls];
    }
    jmethodID *out = nullptr;
    if (!list.empty()) {
        out = reinterpret_cast<jmethodID *>(vmAllocate(static_cast<jlong>(list.size() * sizeof(jmethodID))));
        if (out == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
        for (size_t i = 0; i < list.size(); i++) out[i] = reinterpret_cast<jmethodID>(list[i]);
    }
    *count = static_cast<jint>(list.size());
    *methods = out;
    return JVMTI_ERROR_NONE;
}

// The extra byte carries the terminating NUL. The copy is a VM allocation that the receiver has to
// deallocate; null means the allocation failed.
char *copyOut(const std::string &s) {
    char *p = reinterpret_cast<char *>(vmAllocate(static_cast<jlong>(s.size() + 1)));
    if (p != nullptr) memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

jvmtiError JNICALL fakeGetMethodName(jvmtiEnv *, jmethodID method, char **name, char **sig, char **generic) {
    countJvmtiCall("GetMethodName");
    std::string n, s;
    {
        std::lock_guard<std::mutex> g(mu);
        HeapMethod *hm = methodOf(method);
        if (hm == nullptr) return JVMTI_ERROR_INVALID_METHODID;
        n = hm->name;
        s = hm->sig;
    }
    if (generic != nullptr) *generic = nullptr;
    // Name and signature are each optional, and nothing is allocated for one that was not asked
    // for.
    if (name != nullptr && (*name = copyOut(n)) == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
    if (sig != nullptr && (*sig = copyOut(s)) == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL fakeGetMethodDeclaringClass(jvmtiEnv *, jmethodID method, jclass *cls) {
    countJvmtiCall("GetMethodDeclaringClass");
    std::lock_guard<std::mutex> g(mu);
    HeapMethod *hm = methodOf(method);
    if (hm == nullptr) return JVMTI_ERROR_INVALID_METHODID;
    if (cls == nullptr) return JVMTI_ERROR_NULL_POINTER;
    *cls = hm->cls;
    return JVMTI_ERROR_NONE;
}

jmethodID JNICALL fakeGetMethodID(JNIEnv *, jclass cls, const char *name, const char *sig) {
    countJniCall("GetMethodID");
    if (consumeJniFault("GetMethodID")) return nullptr;
    {
        std::lock_guard<std::mutex> g(mu);
        cls = static_cast<jclass>(identityOf(cls));
        // Needs both name and descriptor to match exactly, and looks only at methods added to this
        // class, not at superclasses.
        for (HeapMethod *hm : state->classMethods[cls]) {
            if (hm->name == name && hm->sig == sig) return reinterpret_cast<jmethodID>(hm);
        }
    }
    throwNew("java/lang/NoSuchMethodError", name);
    return nullptr;
}

// Lets a test act at the moment the array is about to be read; the result is whatever the
// forwarded function returns.
jbyte *JNICALL hookedGetByteArrayElements(JNIEnv *jni, jbyteArray array, jboolean *isCopy) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(mu);
        hook = state->duringGetBytes;
    }
    if (hook) hook();
    return coreGetByteArrayElements(jni, array, isCopy);
}

jvmtiError JNICALL fakeGetZ7method(jvmtiEnv *, jmethodID method, void **vmMethod) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(mu);
        // Counted before the hook, so a hook that reads z7methodCalls sees the current call
        // included, and calls that end in an error count as well.
        state->z7Calls++;
        hook = state->duringZ7;
    }
    if (hook) hook();
    // The lock is taken afresh after the hook, so a failZ7method call made by the hook already
    // decides this answer.
    std::lock_guard<std::mutex> g(mu);
    HeapMethod *hm = methodOf(method);
    if (hm == nullptr) return JVMTI_ERROR_INVALID_METHODID;
    if (hm->z7Error != JVMTI_ERROR_NONE) return hm->z7Error;
    if (vmMethod == nullptr) return JVMTI_ERROR_NULL_POINTER;
    *vmMethod = hm->vmMethod;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL fakeGetMethodAndClassNames(jvmtiEnv *, void **methodPointers, jint count, void *records,
                                              jbyte *nameBuffer, jint *nameBufferLength) {
    std::lock_guard<std::mutex> g(mu);
    state->namesCalls++;
    state->lastLength = nameBufferLength != nullptr ? *nameBufferLength : -1;
    if (methodPointers == nullptr || records == nullptr || nameBuffer == nullptr || nameBufferLength == nullptr) {
        return JVMTI_ERROR_NULL_POINTER;
    }
    // Records as the agent lays them out: two name pointers, a code, padding.
    unsigned char *rec = static_cast<unsigned char *>(records);
    char *buf = reinterpret_cast<char *>(nameBuffer);
    jint used = 0;
    // Each record is 24 bytes: name pointers at offsets 0 and 8, the 4-byte code at 16. A failed
    // record has only its code written.
    for (jint i = 0; i < count; i++, rec += 24) {
        jint code = JVMTI_ERROR_NONE;
        auto scripted = state->nameCodes.find(methodPointers[i]);
        auto known = state->byVmMethod.find(methodPointers[i]);
        // A scripted code wins over a known method, and also works for a pointer that
        // addHeapMethod never produced.
        if (scripted != state->nameCodes.end()) {
            code = scripted->second;
        } else if (known == state->byVmMethod.end()) {
            code = JVMTI_ERROR_INVALID_METHODID;
        } else {
            const std::string &m = known->second->name;
            std::string cls = classSignature(known->second->cls);
            jlong need = static_cast<jlong>(m.size() + 1 + cls.size() + 1);
            // "run" with "Lapp/Job;" needs 3 + 1 + 9 + 1 = 14 bytes. In a buffer of 20 the first
            // such record fits and a second would reach 28, so it gets the error code. used stays
            // at 14, and a shorter later record can still fit.
            if (used + need > *nameBufferLength) {
                code = JVMTI_ERROR_OUT_OF_MEMORY;
            } else {
                char *first = buf + used;
                memcpy(first, m.c_str(), m.size() + 1);
                char *second = first + m.size() + 1;
                memcpy(second, cls.c_str(), cls.size() + 1);
                used += static_cast<jint>(need);
                memcpy(rec, &first, sizeof(first));
                memcpy(rec + 8, &second, sizeof(second));
            }
        }
        memcpy(rec + 16, &code, sizeof(code));
    }
    // A scripted failure comes after the buffer and the records were written.
    return state->namesResult;
}

}  // namespace

void installHeap() {
    {
        std::lock_guard<std::mutex> g(mu);
        // Frees the HeapMethod records too, so jmethodIDs from before this call must not be used
        // afterwards.
        delete state;
        state = new HeapState();
        resets++;
    }
    jvmtiInterface_1_ *t = jvmtiTable();
    t->GetLoadedClasses = fakeGetLoadedClasses;
    t->SetTag = fakeSetTag;
    t->GetTag = fakeGetTag;
    t->IterateOverHeap = fakeIterateOverHeap;
    t->GetClassMethods = fakeGetClassMethods;
    t->GetMethodName = fakeGetMethodName;
    t->GetMethodDeclaringClass = fakeGetMethodDeclaringClass;
    JNINativeInterface_ *j = jniTable();
    j->GetMethodID = fakeGetMethodID;
    // On a repeated install the table may already hold the hooked function. Saving that as the
    // core function would make it call itself without end.
    if (j->GetByteArrayElements != hookedGetByteArrayElements) coreGetByteArrayElements = j->GetByteArrayElements;
    j->GetByteArrayElements = hookedGetByteArrayElements;
    offerExtension("com.velmor.GetZ7method", reinterpret_cast<jvmtiExtensionFunction>(fakeGetZ7method), 3);
    offerExtension("com.velmor.GetMethodAndClassNames",
                   reinterpret_cast<jvmtiExtensionFunction>(fakeGetMethodAndClassNames), 6);
}

// Returns the handle that the other setters take as their class argument.
jclass loadHeapClass(const char *internalName) {
    jclass cls = defineClass(internalName);
    std::lock_guard<std::mutex> g(mu);
    state->loaded.push_back(cls);
    return cls;
}

// The objects start untagged and have no handle, so SetTag cannot reach them; only a walk's
// callback changes their tags. count must not be negative, since it is cast to an unsigned size.
void addHeapObjects(jclass cls, long count, jlong size) {
    std::lock_guard<std::mutex> g(mu);
    state->objects.reserve(state->objects.size() + static_cast<size_t>(count));
    for (long i = 0; i < count; i++) state->objects.push_back(HeapObject{cls, size, 0});
}

// Changes the map of handle tags only. For a class, the next walk passes this value as the class
// tag of its objects.
void setHeapTag(jobject obj, jlong tag) {
    std::lock_guard<std::mutex> g(mu);
    state->tags[identityOf(obj)] = tag;
}

jlong heapTag(jobject obj) {
    std::lock_guard<std::mutex> g(mu);
    return tagOf(identityOf(obj));
}

void setRotateLoadedClasses(bool on) {
    std::lock_guard<std::mutex> g(mu);
    state->rotate = on;
}

void setDuringWalk(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(mu);
    state->duringWalk = std::move(hook);
}

void setAfterNextLoadedClasses(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(mu);
    state->afterLoadedClasses = std::move(hook);
}

void failHeapCallAt(HeapSlot slot, long n, jvmtiError err) {
    std::lock_guard<std::mutex> g(mu);
    // Turns the relative n into an absolute number: after 4 calls, n = 2 stores 6, so the fifth
    // call succeeds and the sixth fails. A new setting replaces the slot's earlier one.
    state->failAt[slot] = n == 0 ? 0 : state->calls[slot] + n;
    state->failErr[slot] = err;
}

long heapCalls(HeapSlot slot) {
    std::lock_guard<std::mutex> g(mu);
    return state->calls[slot];
}

jint lastIterateFilter() {
    std::lock_guard<std::mutex> g(mu);
    return state->lastFilter;
}

long setTagsDuringWalk() {
    std::lock_guard<std::mutex> g(mu);
    return state->setTagsDuringWalk;
}

// The made-up pointers step by 0x40 from the method count: the first is 0x7e5700000040, the second
// 0x7e5700000080. The class is stored as given while lookups go through identityOf, so pass its
// permanent handle.
jmethodID addHeapMethod(jclass cls, const char *name, const char *sig) {
    std::lock_guard<std::mutex> g(mu);
    // Distinct, recognisable and never dereferenced by the agent.
    void *vm =
        reinterpret_cast<void *>(static_cast<uintptr_t>(0x7e5700000000ULL + 0x40ULL * (state->methods.size() + 1)));
    state->methods.push_back(HeapMethod{vm, cls, name, sig, JVMTI_ERROR_NONE});
    HeapMethod *hm = &state->methods.back();
    state->byVmMethod[vm] = hm;
    state->classMethods[cls].push_back(hm);
    return reinterpret_cast<jmethodID>(hm);
}

void *vmMethodOf(jmethodID method) {
    std::lock_guard<std::mutex> g(mu);
    HeapMethod *hm = methodOf(method);
    return hm == nullptr ? nullptr : hm->vmMethod;
}

// Uses the handle unchanged as key, so it too needs the permanent one. The error replaces the
// method list until it is cleared.
void failClassMethods(jclass cls, jvmtiError err) {
    std::lock_guard<std::mutex> g(mu);
    if (err == JVMTI_ERROR_NONE) {
        state->classMethodErrors.erase(cls);
    } else {
        state->classMethodErrors[cls] = err;
    }
}

// An unknown method is ignored, so no error gets scripted for it.
void failZ7method(jmethodID method, jvmtiError err) {
    std::lock_guard<std::mutex> g(mu);
    HeapMethod *hm = methodOf(method);
    if (hm != nullptr) hm->z7Error = err;
}

void setDuringZ7method(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(mu);
    state->duringZ7 = std::move(hook);
}

long z7methodCalls() {
    std::lock_guard<std::mutex> g(mu);
    return state->z7Calls;
}

// Affects single records only; the call as a whole still answers what setMethodAndClassNamesResult
// set.
void setMethodNameCode(void *vmMethod, jint code) {
    std::lock_guard<std::mutex> g(mu);
    if (code == 0) {
        state->nameCodes.erase(vmMethod);
    } else {
        state->nameCodes[vmMethod] = code;
    }
}

void setMethodAndClassNamesResult(jvmtiError err) {
    std::lock_guard<std::mutex> g(mu);
    state->namesResult = err;
}

long methodAndClassNamesCalls() {
    std::lock_guard<std::mutex> g(mu);
    return state->namesCalls;
}

jint lastNameBufferLength() {
    std::lock_guard<std::mutex> g(mu);
    return state->lastLength;
}

void setDuringGetByteArrayElements(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(mu);
    state->duringGetBytes = std::move(hook);
}

// Returning the fakes by these types makes the compiler check their signatures, which the casts in
// installHeap do not.
lvGetZ7methodFn z7methodFunction() { return fakeGetZ7method; }
lvGetMethodAndClassNamesFn methodAndClassNamesFunction() { return fakeGetMethodAndClassNames; }

}  // namespace fakevm
