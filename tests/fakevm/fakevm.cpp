// The stand-in VM core: state, tables, JVMTI memory, raw monitors,
// capabilities, events, extensions, the object table and the JNI slots.
// Everything lives in one translation unit because every slot reaches into
// the same state under the same mutex.
#include "fakevm.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fakevm {
namespace {

// ---- slot names (generated from the JDK headers) ---------------------------
const char *const kJniSlotNames[] = {
#define FAKEVM_JNI_SLOT(n) #n,
#include "fakevm_slots.inc"
#undef FAKEVM_JNI_SLOT
};
const char *const kInvokeSlotNames[] = {
#define FAKEVM_INVOKE_SLOT(n) #n,
#include "fakevm_slots.inc"
#undef FAKEVM_INVOKE_SLOT
};
const char *const kJvmtiSlotNames[] = {
#define FAKEVM_JVMTI_SLOT(n) #n,
#include "fakevm_slots.inc"
#undef FAKEVM_JVMTI_SLOT
};
// Pairs a JVMTI error number with its constant's name, for the linear search in tiGetErrorName.
struct ErrorName {
    int code;
    const char *name;
};
// The macro gets the name first and the number second and swaps them here, stringizing the name,
// so each entry fills ErrorName in field order.
const ErrorName kErrorNames[] = {
#define FAKEVM_JVMTI_ERROR(n, v) {v, #n},
#include "fakevm_slots.inc"
#undef FAKEVM_JVMTI_ERROR
};

// The three counts come from the name lists and drive the size of the trap index sequences, so a
// name list and its table have to agree before the traps can be laid down.
constexpr size_t kJniSlots = sizeof(kJniSlotNames) / sizeof(kJniSlotNames[0]);
constexpr size_t kInvokeSlots = sizeof(kInvokeSlotNames) / sizeof(kInvokeSlotNames[0]);
constexpr size_t kJvmtiSlots = sizeof(kJvmtiSlotNames) / sizeof(kJvmtiSlotNames[0]);
// The tables are filled as plain arrays of pointers, so a list one name short would leave a slot
// without a trap and one name long would write past the struct. These checks compare sizes alone;
// two swapped names still build and would make a trap report the wrong slot.
static_assert(sizeof(JNINativeInterface_) == kJniSlots * sizeof(void *), "jni.h slot list out of date");
static_assert(sizeof(JNIInvokeInterface_) == kInvokeSlots * sizeof(void *), "jni.h invoke list out of date");
static_assert(sizeof(jvmtiInterface_1_) == kJvmtiSlots * sizeof(void *), "jvmti.h slot list out of date");

// Diagnostics go out with one write(2) so lines of concurrent threads stay whole
// and captureStderr sees them without stdio buffering in between.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Takes no lock, so it may be called with or without g_mu held.
void say(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // One byte of the buffer is held back for the newline. At most 1022 characters are stored,
    // while vsnprintf returns the length the full text would have had.
    int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // Brings n back to what was stored. A text of 3000 characters gives n = 3000, which becomes
    // 1022; the newline then replaces the terminator at index 1022 and 1023 bytes go out.
    if (n > static_cast<int>(sizeof buf) - 2) n = static_cast<int>(sizeof buf) - 2;
    buf[n++] = '\n';
    ssize_t w = write(2, buf, static_cast<size_t>(n));
    (void)w;
}

[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the process with the message on stderr. Many callers hold g_mu; abort() unwinds nothing, so
// the lock stays taken, and say() must not need it.
[[noreturn]] void die(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign in it is not read as a format
    // again.
    say("%s", buf);
    abort();
}

[[noreturn]] void trapDie(const char *table, const char *name) { die("fakevm: unimplemented %s slot %s", table, name); }
// A trap sits in slots of every type; clang's function-type sanitizer would
// report the mismatch before the trap could name its slot, so traps carry no
// type signature for it to check.
#if defined(__clang__)
#define FAKEVM_ANY_TYPE __attribute__((no_sanitize("function")))
#else
#define FAKEVM_ANY_TYPE
#endif
// One function is stamped out per slot index. A trap can be called with arguments of many shapes
// and reads none of them, so the slot number has to be part of the function itself.
template <size_t I> FAKEVM_ANY_TYPE void JNICALL jniTrap() { trapDie("JNI", kJniSlotNames[I]); }
template <size_t I> FAKEVM_ANY_TYPE void JNICALL invokeTrap() { trapDie("JavaVM", kInvokeSlotNames[I]); }
template <size_t I> FAKEVM_ANY_TYPE void JNICALL jvmtiTrap() { trapDie("JVMTI", kJvmtiSlotNames[I]); }
// The fold expands to one assignment per index, s[0], s[1] and so on, treating the table as an
// array of pointers. The size checks above are what make that hold.
template <size_t... I> void fillJniTraps(void **s, std::index_sequence<I...>) {
    ((s[I] = reinterpret_cast<void *>(&jniTrap<I>)), ...);
}
template <size_t... I> void fillInvokeTraps(void **s, std::index_sequence<I...>) {
    ((s[I] = reinterpret_cast<void *>(&invokeTrap<I>)), ...);
}
template <size_t... I> void fillJvmtiTraps(void **s, std::index_sequence<I...>) {
    ((s[I] = reinterpret_cast<void *>(&jvmtiTrap<I>)), ...);
}

// ---- state -------------------------------------------------------------------
// Set only while no thread uses a raw monitor (see setRawMonitorHook).
RawMonitorHook g_monitorHook;
struct Method;
enum ObjKind { K_OBJECT, K_CLASS, K_STRING, K_OBJ_ARRAY, K_PRIM_ARRAY };
// One struct serves each kind, and kind tells which fields count. State::objects owns the objects
// until the next reset, so plain Obj pointers between them stay valid for a whole epoch and cycles
// do no harm.
struct Obj {
    ObjKind kind = K_OBJECT;
    // The object's class. For java/lang/Class it points to the object itself.
    Obj *cls = nullptr;
    // classes
    std::string name;  // internal name, "java/lang/Thread" or "[I"
    // Null unless setSuperclass() sets it. IsInstanceOf and method lookup walk this chain until
    // null.
    Obj *super = nullptr;
    // While this is not JVMTI_ERROR_NONE, GetClassSignature answers it for this class in place of
    // the signature.
    jvmtiError sigError = JVMTI_ERROR_NONE;
    std::vector<Method *> methods;
    // A REF_CLASS reference that DeleteLocalRef leaves alive, so helpers can hand out the same
    // handle again and again.
    jobject handle = nullptr;  // the permanent handle of a class
    // strings (bytes) and throwables (message)
    std::string text;
    // Tells a throwable without a message from one whose message has no characters;
    // ExceptionDescribe prints the colon just for the latter.
    bool hasText = false;
    // arrays
    char primType = 0;
    // Raw elements in host byte order, length times primSize() bytes: an int array of length 3
    // holds 12.
    std::vector<unsigned char> bytes;
    std::vector<Obj *> elems;
};
// Local and global references are counted as live and deleting them lowers the count. Helper and
// class references are the test's own and stay out of both counts.
enum RefKind { REF_HELPER, REF_CLASS, REF_LOCAL, REF_GLOBAL };
// A jobject handle is the address of a Ref, not of the Obj. Deleting a reference clears alive and
// keeps the memory until reset, so a stale handle is recognised and its address is not handed out
// again within the epoch.
struct Ref {
    Obj *obj;
    RefKind kind;
    bool alive;
};
// A jmethodID is the address of a Method. The name and signature are matched as exact text, and
// impl is empty for methods added with addMethod().
struct Method {
    Obj *cls;
    std::string name, sig;
    bool isStatic;
    StaticMethodImplR impl;
};

// A reentrant monitor built from a mutex and two conditions. The mutex guards owner and count for
// short moments; owning the monitor means count > 0 with owner set, not holding mu. Entering
// threads and waiting threads sleep on separate conditions so a notify does not wake a thread that
// is merely trying to enter.
struct Monitor {
    std::string name;
    std::mutex mu;
    std::condition_variable entry;    // owner left
    std::condition_variable waiters;  // notify
    std::thread::id owner;
    int count = 0;
    bool destroyed = false;  // guarded by g_mu
};

// The size is kept so that Deallocate, which is given just a pointer, knows how many bytes to
// poison.
struct Block {
    jlong size;
    bool freed;
};
// A countdown for one JNI slot: remaining = 1 makes the next call fail. The entry is removed once
// it fires.
struct Fault {
    long remaining;
    std::string exClass;
};
// The same countdown for a raw monitor operation, where remaining = 0 means not armed.
struct MonitorFault {
    long remaining = 0;
    jvmtiError err = JVMTI_ERROR_NONE;
};
// Used for extension functions and extension events alike; for an event fn is null.
struct Extension {
    std::string id;
    jvmtiExtensionFunction fn;
    int params;
};
// What a pointer lent to the agent belongs to. For array elements, size is the byte count copied
// back on release; for string chars it includes the terminator.
struct Borrow {
    Obj *obj;
    size_t size;
};

// Number of event types in the range. Flags are stored at event number minus
// JVMTI_MIN_EVENT_TYPE_VAL, so both ends of the range fit.
constexpr int kEventCount = JVMTI_MAX_EVENT_TYPE_VAL - JVMTI_MIN_EVENT_TYPE_VAL + 1;
constexpr size_t kQuarantine = 4096;  // freed blocks kept to tell double frees apart

// Everything a reset throws away at once, guarded by g_mu. The owning vectors hold unique_ptrs so
// that addresses used as handles stay put when a vector grows.
struct State {
    // objects
    std::vector<std::unique_ptr<Obj>> objects;
    std::vector<std::unique_ptr<Ref>> refs;
    // Lets a handle be checked by address before it is dereferenced; a foreign pointer is thus
    // turned down without reading through it.
    std::unordered_set<Ref *> refSet;
    // Keyed by internal name with one Obj per name, so classes can be compared by pointer.
    std::map<std::string, Obj *> classes;
    std::vector<std::unique_ptr<Method>> methods;
    std::unordered_set<Method *> methodSet;
    long liveLocal = 0, liveGlobal = 0, refMisuses = 0;
    jint lastEnsure = 0;
    jint maxLocalCapacity = 0;  // 0: no limit
    // Keyed by the address of the copy the agent was given. An entry lives until the matching
    // release.
    std::unordered_map<void *, Borrow> borrowedChars, borrowedElems;
    // JNI calls
    std::map<std::string, long> jniCalls, jvmtiCalls;
    std::map<std::string, Fault> jniFaults;
    long pendingCalls = 0;
    // GetEnv
    jint getEnvJvmti = JNI_OK, getEnvJni = JNI_OK;
    int getEnvCalls = 0;
    // memory
    std::unordered_map<void *, Block> blocks;
    // Freed blocks, oldest at the front. They are still in blocks with freed set.
    std::deque<void *> quarantine;
    long outstanding = 0, allocCalls = 0, deallocCalls = 0, doubleFrees = 0, foreignFrees = 0;
    // failAt = 0 means not armed. sinceArm counts Allocate calls from the moment of arming, apart
    // from the running total in allocCalls.
    long failAt = 0, sinceArm = 0;
    bool faultHit = false;
    // A negative value means no size limit.
    jlong failAbove = -1;
    jvmtiError deallocError = JVMTI_ERROR_NONE;
    // monitors
    std::vector<std::unique_ptr<Monitor>> monitors;
    std::unordered_set<Monitor *> monitorSet;
    long monCalls[MON_OP_COUNT] = {};
    MonitorFault monFaults[MON_OP_COUNT];
    // capabilities
    jvmtiCapabilities potential, owned;
    // Each non-null request made in an allowed phase, including those that were then refused.
    std::vector<jvmtiCapabilities> capRequests;
    jvmtiError addCapsResult = JVMTI_ERROR_NONE;
    // events and phase
    jvmtiEventCallbacks callbacks;
    jint callbacksSize = 0;
    bool enabled[kEventCount] = {};
    jvmtiPhase phase = JVMTI_PHASE_LIVE;
    bool disposed = false;
    // extensions
    std::vector<Extension> extensions, extensionEvents;
    jvmtiError extFnResult = JVMTI_ERROR_NONE, extEvResult = JVMTI_ERROR_NONE;
};

// Not recursive: a function whose name ends in Locked expects it to be held, and no such function
// may take it again. Where a monitor's own mutex is needed as well, g_mu comes first; taking them
// the other way round could deadlock with DestroyRawMonitor.
std::mutex g_mu;
State *g = nullptr;  // replaced by reset(); never destroyed at exit
// Moves on with each reset. ThreadState starts at ~0u, so a thread's first use finds a mismatch
// and starts clean.
std::atomic<unsigned> g_epoch{0};

// The tables and environments are static and refilled in place, so env and table pointers fetched
// before a reset still work after it.
JNINativeInterface_ g_jniTable;
JNIInvokeInterface_ g_invokeTable;
jvmtiInterface_1_ g_jvmtiTable;
// The same JNIEnv serves each thread. What has to differ per thread sits in t_state.
JNIEnv_ g_env{&g_jniTable};
JavaVM_ g_vm{&g_invokeTable};
_jvmtiEnv g_jvmtiEnv{&g_jvmtiTable};

// Per-thread state: the pending exception and the local frames, tagged with
// the epoch so a reset invalidates them on every thread.
struct ThreadState {
    unsigned epoch = ~0u;
    Obj *pending = nullptr;
    // Innermost frame last. The pointers belong to State::refs, so they dangle after a reset until
    // ts() clears them.
    std::vector<std::vector<Ref *>> frames;
};
thread_local ThreadState t_state;
// Brings the calling thread up to the current epoch before handing out its state. A reset cannot
// reach into other threads' storage, so each thread drops its stale exception and frames here on
// its next access; reading t_state directly would skip that.
ThreadState &ts() {
    unsigned e = g_epoch.load(std::memory_order_acquire);
    if (t_state.epoch != e) {
        t_state.epoch = e;
        t_state.pending = nullptr;
        t_state.frames.clear();
    }
    return t_state;
}

void installCore();
// Blocks the agent still holds at a reset stay reachable (and unfreed) so
// leak checkers blame no one for them; the next epoch starts at zero.
std::vector<void *> *g_retired = nullptr;
// Memory the agent gave back is freed for real, memory it still holds is kept on a list, and then
// the State goes with its objects, references, methods and monitors.
void retireLocked(State *old) {
    if (!old) return;
    if (!g_retired) g_retired = new std::vector<void *>();
    for (auto &b : old->blocks) {
        if (b.second.freed)
            std::free(b.first);
        else
            g_retired->push_back(b.first);
    }
    // Lent string and array copies that were not released count as held by the agent too.
    for (auto &b : old->borrowedChars) g_retired->push_back(b.first);
    for (auto &b : old->borrowedElems) g_retired->push_back(b.first);
    delete old;
}

// Order matters: the old State is retired before the pointer is replaced, and the traps are laid
// down before installCore() puts the real functions over them. The other way round the traps would
// cover the functions. It also undoes slots a test has replaced.
void resetLocked() {
    retireLocked(g);
    g = new State();
    // Sets each bit, named capability or not, so by default AddCapabilities finds nothing
    // unavailable.
    std::memset(&g->potential, 0xff, sizeof g->potential);
    std::memset(&g->owned, 0, sizeof g->owned);
    std::memset(&g->callbacks, 0, sizeof g->callbacks);
    g_epoch.fetch_add(1, std::memory_order_acq_rel);
    fillJniTraps(reinterpret_cast<void **>(&g_jniTable), std::make_index_sequence<kJniSlots>());
    fillInvokeTraps(reinterpret_cast<void **>(&g_invokeTable), std::make_index_sequence<kInvokeSlots>());
    fillJvmtiTraps(reinterpret_cast<void **>(&g_jvmtiTable), std::make_index_sequence<kJvmtiSlots>());
    installCore();
}

// The VM exists before any test calls reset().
State &st() {
    // Needs g_mu. After one st() call the rest of the same locked section can use g directly,
    // which is why functions often begin with st() and go on with g.
    if (!g) resetLocked();
    return *g;
}
using Lock = std::lock_guard<std::mutex>;
// For accessors that return the address of a static table or environment, which must be filled
// before the caller uses it.
void ensureInit() {
    Lock l(g_mu);
    st();
}

// ---- objects (g_mu held) ---------------------------------------------------------
Obj *newObjLocked(ObjKind kind, Obj *cls) {
    st().objects.emplace_back(new Obj());
    Obj *o = g->objects.back().get();
    o->kind = kind;
    o->cls = cls;
    return o;
}
jobject newRefLocked(Obj *o, RefKind kind) {
    // A null object gives a null handle, so callers can pass a null array element or a missing
    // exception straight through.
    if (!o) return nullptr;
    st().refs.emplace_back(new Ref{o, kind, true});
    Ref *r = g->refs.back().get();
    g->refSet.insert(r);
    if (kind == REF_LOCAL) {
        g->liveLocal++;
        ThreadState &t = ts();
        // A local reference made outside any pushed frame is recorded nowhere else and lives until
        // DeleteLocalRef or a reset.
        if (!t.frames.empty()) t.frames.back().push_back(r);
    } else if (kind == REF_GLOBAL) {
        g->liveGlobal++;
    }
    return reinterpret_cast<jobject>(r);
}
Ref *refLocked(jobject h) {
    Ref *r = reinterpret_cast<Ref *>(h);
    // The set lookup has to come before the read of alive: h may be an address that is no Ref at
    // all.
    if (!h || !st().refSet.count(r) || !r->alive) return nullptr;
    return r;
}
// Dereferences a handle passed to a JNI slot; a stale or foreign handle would
// crash a real VM, so it stops the test here with the slot named.
Obj *derefLocked(jobject h, const char *slot) {
    // Null passes through as null, for arguments where JNI allows it; needLocked() is the variant
    // that refuses it.
    if (!h) return nullptr;
    Ref *r = refLocked(h);
    if (!r) die("fakevm: %s given an invalid reference %p", slot, static_cast<void *>(h));
    return r->obj;
}
Obj *needLocked(jobject h, const char *slot, const char *what) {
    Obj *o = derefLocked(h, slot);
    if (!o) die("fakevm: %s given a null %s", slot, what);
    return o;
}

Obj *defineClassLocked(const std::string &internalName) {
    auto it = st().classes.find(internalName);
    if (it != g->classes.end()) return it->second;
    Obj *jlc = nullptr;
    // An object needs a class, so java/lang/Class is defined first. The recursion stops there
    // because that name takes the null branch and is made its own class below.
    if (internalName != "java/lang/Class") jlc = defineClassLocked("java/lang/Class");
    Obj *c = newObjLocked(K_CLASS, jlc);
    c->name = internalName;
    // Made together with the class, so a class without a handle is not found in the table.
    c->handle = newRefLocked(c, REF_CLASS);
    g->classes[internalName] = c;
    if (!jlc) c->cls = c;
    return c;
}
// strchr also finds the terminating zero of the list, so the second test keeps '\0' from passing
// as a type.
bool isPrimChar(char c) { return std::strchr("ZBCSIJFD", c) && c; }
size_t primSize(char c) {
    switch (c) {
    case 'Z':
    case 'B':
        return 1;
    case 'C':
    case 'S':
        return 2;
    case 'I':
    case 'F':
        return 4;
    case 'J':
    case 'D':
        return 8;
    }
    die("fakevm: unknown primitive type '%c'", c);
}
// Array classes come into being when their element type exists.
Obj *findClassLocked(const std::string &name) {
    auto it = st().classes.find(name);
    if (it != g->classes.end()) return it->second;
    // At least two characters, so elem has one and elem[0] and back() are valid. "[[I" strips to
    // "[I", which strips to "I"; on the way back "[I" is defined and then "[[I".
    if (name.size() >= 2 && name[0] == '[') {
        std::string elem = name.substr(1);
        bool ok = false;
        if (elem.size() == 1)
            ok = isPrimChar(elem[0]);
        else if (elem[0] == '[')
            ok = findClassLocked(elem) != nullptr;
        else if (elem[0] == 'L' && elem.back() == ';')
            ok = findClassLocked(elem.substr(1, elem.size() - 2)) != nullptr;
        // "[Ljava/lang/String;" looks up java/lang/String, and the array class appears only if
        // that class is already defined.
        if (ok) return defineClassLocked(name);
    }
    return nullptr;
}
// The name of an array class is already its signature; other names are wrapped, so
// java/lang/Thread becomes Ljava/lang/Thread; with its semicolon.
std::string signatureOf(const Obj *c) {
    if (!c->name.empty() && c->name[0] == '[') return c->name;
    return "L" + c->name + ";";
}
// Prefixing the element's signature works for nested arrays too: the element class "[I" gives
// "[[I".
Obj *arrayClassLocked(Obj *elementClass) { return defineClassLocked("[" + signatureOf(elementClass)); }
Obj *newStringLocked(const char *utf) {
    Obj *s = newObjLocked(K_STRING, defineClassLocked("java/lang/String"));
    s->text = utf;
    s->hasText = true;
    return s;
}
// The length must not be negative, since the cast to size_t would make it huge; callers check it
// first. Elements start at zero, as in Java.
Obj *newPrimArrayLocked(char type, jsize len) {
    Obj *a = newObjLocked(K_PRIM_ARRAY, defineClassLocked(std::string("[") + type));
    a->primType = type;
    a->bytes.assign(static_cast<size_t>(len) * primSize(type), 0);
    return a;
}
// Primitive arrays store bytes, so the length is derived: 12 bytes of type 'I' give 3.
size_t arrayLen(const Obj *a) {
    if (a->kind == K_OBJ_ARRAY) return a->elems.size();
    return a->bytes.size() / primSize(a->primType);
}

// ---- exceptions --------------------------------------------------------------------
void throwLocked(const std::string &cls, const char *msg) {
    // The class is defined on demand, so a test need not register exception classes beforehand.
    Obj *ex = newObjLocked(K_OBJECT, defineClassLocked(cls));
    if (msg) {
        ex->text = msg;
        ex->hasText = true;
    }
    // Replaces an exception that was already pending on this thread.
    ts().pending = ex;
}
// rfind(prefix, 0) == 0 tests for a leading prefix, so "Release" covers the string, array and
// critical variants. These are the calls native code may make to clean up or inspect while an
// exception is pending.
bool allowedWithPending(const std::string &slot) {
    return slot.rfind("Exception", 0) == 0 || slot.rfind("Release", 0) == 0 || slot.rfind("Delete", 0) == 0 ||
           slot == "MonitorExit" || slot == "PushLocalFrame" || slot == "PopLocalFrame";
}
// A call made with an exception pending is counted and reported but still carried out; tests look
// at the count afterwards.
void countJniLocked(const char *slot) {
    st().jniCalls[slot]++;
    if (ts().pending && !allowedWithPending(slot)) {
        g->pendingCalls++;
        say("fakevm: JNI call %s with pending exception", slot);
    }
}
bool consumeFaultLocked(const char *slot) {
    auto it = st().jniFaults.find(slot);
    if (it == g->jniFaults.end()) return false;
    // Armed with 3, two calls bring it to 2 and 1 and pass; the third reaches 0 and fails.
    if (--it->second.remaining > 0) return false;
    // Copied out because erase() destroys the entry. Erasing makes the fault fire once, and later
    // calls succeed again.
    std::string cls = it->second.exClass;
    g->jniFaults.erase(it);
    throwLocked(cls, "fakevm: injected failure");
    return true;
}
// Entry of every JNI slot: counts, reports a pending exception, and tells
// whether an injected failure makes this call fail (exception then pending).
bool jniEnter(const char *slot) {
    // Takes g_mu and gives it back on return, so a slot must call this before it takes its own
    // lock; the mutex is not recursive.
    Lock l(g_mu);
    countJniLocked(slot);
    return consumeFaultLocked(slot);
}
void jvmtiCountLocked(const char *slot) { st().jvmtiCalls[slot]++; }

// ---- JVMTI memory (g_mu held) -----------------------------------------------------
unsigned char *blockLocked(jlong bytes) {
    // A request for no bytes yields null and is not counted as outstanding, so there is nothing to
    // give back for it.
    if (bytes <= 0) return nullptr;
    unsigned char *p = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(bytes)));
    if (!p) die("fakevm: out of host memory");
    std::memset(p, 0xa5, static_cast<size_t>(bytes));  // no block starts out looking initialised
    // Freed blocks stay in the map as long as their memory is held, so malloc cannot return an
    // address that is still a key here.
    st().blocks[p] = Block{bytes, false};
    g->outstanding++;
    return p;
}
// The terminator makes the size at least 1, so the result is not null even for a string of length
// zero.
char *stringBlockLocked(const std::string &s) {
    char *p = reinterpret_cast<char *>(blockLocked(static_cast<jlong>(s.size() + 1)));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// ---- JavaVM slots ---------------------------------------------------------------------
jint JNICALL vmGetEnv(JavaVM *, void **penv, jint version) {
    if (!penv) die("fakevm: GetEnv given a null env pointer");
    Lock l(g_mu);
    st().getEnvCalls++;
    // Just the two versions tested below are served; another version number keeps JNI_EVERSION and
    // a null env. The call is counted in each case.
    jint rc = JNI_EVERSION;
    void *e = nullptr;
    if (version == JVMTI_VERSION_1_0) {
        rc = g->getEnvJvmti;
        e = &g_jvmtiEnv;
    } else if (version == JNI_VERSION_1_4) {
        rc = g->getEnvJni;
        e = &g_env;
    }
    *penv = rc == JNI_OK ? e : nullptr;
    return rc;
}
// Attaching records nothing and each thread gets the shared g_env, so detaching has nothing to
// undo.
jint JNICALL vmAttach(JavaVM *, void **penv, void *) {
    if (!penv) die("fakevm: AttachCurrentThread given a null env pointer");
    *penv = &g_env;
    return JNI_OK;
}
jint JNICALL vmDetach(JavaVM *) { return JNI_OK; }

// ---- JVMTI slots ---------------------------------------------------------------------
// The phases a function may be called in, as the JVMTI documentation lists
// them; outside them HotSpot answers JVMTI_ERROR_WRONG_PHASE.
constexpr unsigned kOnLoadLive = (1u << JVMTI_PHASE_ONLOAD) | (1u << JVMTI_PHASE_LIVE);
constexpr unsigned kStartLive = (1u << JVMTI_PHASE_START) | (1u << JVMTI_PHASE_LIVE);
// Each phase is one bit at its JVMTI number. ONLOAD is 1 and LIVE is 4, so kOnLoadLive is 2 + 16 =
// 18; in phase START, number 6, the test is against bit 64 and the function is refused.
bool wrongPhaseLocked(unsigned allowed) { return !(allowed & (1u << st().phase)); }
jvmtiError JNICALL tiAllocate(jvmtiEnv *, jlong size, unsigned char **mem) {
    Lock l(g_mu);
    jvmtiCountLocked("Allocate");
    st().allocCalls++;
    // Comes before the argument checks, so a call with bad arguments uses up the countdown as
    // well. failAt = 3 refuses the third call after arming and is then cleared, so the next call
    // succeeds.
    if (g->failAt > 0 && ++g->sinceArm == g->failAt) {
        g->failAt = 0;
        g->faultHit = true;
        return JVMTI_ERROR_OUT_OF_MEMORY;
    }
    if (!mem) return JVMTI_ERROR_NULL_POINTER;
    if (size < 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    // Unlike the countdown, this limit stays in force and does not set faultHit.
    if (g->failAbove >= 0 && size > g->failAbove) return JVMTI_ERROR_OUT_OF_MEMORY;
    *mem = blockLocked(size);
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiDeallocate(jvmtiEnv *, unsigned char *mem) {
    Lock l(g_mu);
    jvmtiCountLocked("Deallocate");
    st().deallocCalls++;
    // JVMTI allows null here; it is counted as a call and nothing else happens.
    if (!mem) return JVMTI_ERROR_NONE;
    // An injected error leaves the block untouched and still outstanding, as a failed Deallocate
    // would.
    if (g->deallocError != JVMTI_ERROR_NONE) return g->deallocError;
    auto it = g->blocks.find(mem);
    if (it == g->blocks.end()) {
        g->foreignFrees++;
        say("fakevm: Deallocate of a pointer never handed out (%p)", static_cast<void *>(mem));
        return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    }
    // Found because a freed block keeps its entry while it is in quarantine.
    if (it->second.freed) {
        g->doubleFrees++;
        say("fakevm: Deallocate of a block already given back (%p)", static_cast<void *>(mem));
        return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    }
    // Poison and keep the block a while so a second free is recognised.
    std::memset(mem, 0xdd, static_cast<size_t>(it->second.size));
    it->second.freed = true;
    g->outstanding--;
    g->quarantine.push_back(mem);
    // The 4097th freed block pushes the oldest one out for good. After that its address is unknown
    // to the map, and a late second free of it no longer counts as a double free.
    if (g->quarantine.size() > kQuarantine) {
        void *old = g->quarantine.front();
        g->quarantine.pop_front();
        g->blocks.erase(old);
        std::free(old);
    }
    return JVMTI_ERROR_NONE;
}

// Raw monitors.
jvmtiError monitorFaultLocked(MonitorOp op) {
    // Counted before the fault is looked at, so a failed operation shows up in monitorOpCalls()
    // too.
    st().monCalls[op]++;
    MonitorFault &f = g->monFaults[op];
    // Armed with 2, the first call leaves 1 and goes ahead; the second reaches 0 and answers the
    // error. At 0 the fault is off.
    if (f.remaining > 0 && --f.remaining == 0) {
        jvmtiError e = f.err;
        f.err = JVMTI_ERROR_NONE;
        return e;
    }
    return JVMTI_ERROR_NONE;
}
Monitor *monitorLocked(jrawMonitorID id) {
    Monitor *m = reinterpret_cast<Monitor *>(id);
    // Membership is checked before destroyed is read, since the id may be a foreign pointer.
    if (!id || !st().monitorSet.count(m) || m->destroyed) return nullptr;
    return m;
}
jvmtiError JNICALL tiCreateRawMonitor(jvmtiEnv *, const char *name, jrawMonitorID *out) {
    Lock l(g_mu);
    jvmtiCountLocked("CreateRawMonitor");
    if (jvmtiError e = monitorFaultLocked(MON_CREATE)) return e;
    if (!name || !out) return JVMTI_ERROR_NULL_POINTER;
    g->monitors.emplace_back(new Monitor());
    Monitor *m = g->monitors.back().get();
    m->name = name;
    g->monitorSet.insert(m);
    *out = reinterpret_cast<jrawMonitorID>(m);
    return JVMTI_ERROR_NONE;
}
// Marks the monitor and keeps its memory until reset, so a thread that looked it up just before
// does not touch freed memory and later use of the id answers JVMTI_ERROR_INVALID_MONITOR. The
// owner may destroy it while holding it.
jvmtiError JNICALL tiDestroyRawMonitor(jvmtiEnv *, jrawMonitorID id) {
    Lock l(g_mu);
    jvmtiCountLocked("DestroyRawMonitor");
    if (jvmtiError e = monitorFaultLocked(MON_DESTROY)) return e;
    Monitor *m = monitorLocked(id);
    if (!m) return JVMTI_ERROR_INVALID_MONITOR;
    // The one place that holds both mutexes, g_mu first.
    std::lock_guard<std::mutex> ml(m->mu);
    if (m->count > 0 && m->owner != std::this_thread::get_id()) return JVMTI_ERROR_NOT_MONITOR_OWNER;
    m->destroyed = true;
    return JVMTI_ERROR_NONE;
}
// Looks the monitor up and applies the op's fault, outside the monitor itself.
jvmtiError monitorEnter(const char *slot, int op, jrawMonitorID id, Monitor **out) {
    // g_mu is released on return. Blocking on a monitor with it held would stall the other
    // threads, including the owner on its way to RawMonitorExit.
    Lock l(g_mu);
    jvmtiCountLocked(slot);
    // A negative op marks wait and notify, which have no fault counter.
    if (op >= 0)
        if (jvmtiError e = monitorFaultLocked(static_cast<MonitorOp>(op))) return e;
    *out = monitorLocked(id);
    return *out ? JVMTI_ERROR_NONE : JVMTI_ERROR_INVALID_MONITOR;
}
jvmtiError JNICALL tiRawMonitorEnter(jvmtiEnv *, jrawMonitorID id) {
    Monitor *m;
    if (jvmtiError e = monitorEnter("RawMonitorEnter", MON_ENTER, id, &m)) return e;
    std::unique_lock<std::mutex> ml(m->mu);
    std::thread::id me = std::this_thread::get_id();
    // Entering again just raises the count, and as many exits are needed to let go.
    if (m->count > 0 && m->owner == me) {
        m->count++;
    } else {
        // mu is released while this sleeps, so the owner can get in to lower the count. The
        // condition is tested again after each wakeup, as another thread may have taken the
        // monitor first.
        m->entry.wait(ml, [&] { return m->count == 0; });
        m->owner = me;
        m->count = 1;
    }
    // The hook must run without mu, or a call it makes on this same monitor would lock the mutex
    // twice.
    ml.unlock();
    // The caller owns the monitor now; no other thread can take it meanwhile.
    if (g_monitorHook) g_monitorHook(MON_ENTER, id);
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiRawMonitorExit(jvmtiEnv *, jrawMonitorID id) {
    Monitor *m;
    if (jvmtiError e = monitorEnter("RawMonitorExit", MON_EXIT, id, &m)) return e;
    std::unique_lock<std::mutex> ml(m->mu);
    if (m->count == 0 || m->owner != std::this_thread::get_id()) return JVMTI_ERROR_NOT_MONITOR_OWNER;
    if (g_monitorHook) {
        // Still the owner while the hook runs.
        ml.unlock();
        g_monitorHook(MON_EXIT, id);
        // count and owner cannot have been taken over meanwhile, because the monitor still counts
        // as owned by this thread.
        ml.lock();
    }
    // Only the last of nested exits lets go. One wakeup is enough: one thread can take the
    // monitor, and its own exit wakes the next.
    if (--m->count == 0) {
        m->owner = std::thread::id();
        m->entry.notify_one();
    }
    return JVMTI_ERROR_NONE;
}
// Gives the monitor up whatever its nesting depth, sleeps, then takes it back at the same depth. A
// timeout, a notify and a spurious wakeup all answer JVMTI_ERROR_NONE, so callers have to test
// their own condition again.
jvmtiError JNICALL tiRawMonitorWait(jvmtiEnv *, jrawMonitorID id, jlong millis) {
    Monitor *m;
    if (jvmtiError e = monitorEnter("RawMonitorWait", -1, id, &m)) return e;
    std::unique_lock<std::mutex> ml(m->mu);
    std::thread::id me = std::this_thread::get_id();
    if (m->count == 0 || m->owner != me) return JVMTI_ERROR_NOT_MONITOR_OWNER;
    // A monitor entered twice has count 2; it goes to 0 during the wait and back to 2 at the end.
    int saved = m->count;
    m->count = 0;
    m->owner = std::thread::id();
    m->entry.notify_one();
    // mu is held from the release above until the wait begins, so a notifier, who needs mu as
    // well, cannot slip in between and be missed. Zero or less waits without a time limit.
    if (millis > 0)
        m->waiters.wait_for(ml, std::chrono::milliseconds(millis));
    else
        m->waiters.wait(ml);
    // Being woken is not ownership: the notifier usually still holds the monitor, so the waiter
    // queues for entry like any other thread.
    m->entry.wait(ml, [&] { return m->count == 0; });
    m->owner = me;
    m->count = saved;
    return JVMTI_ERROR_NONE;
}
// Needs ownership, as JVMTI asks. The woken threads go on only after the caller has left the
// monitor.
jvmtiError monitorNotify(const char *slot, jrawMonitorID id, bool all) {
    Monitor *m;
    if (jvmtiError e = monitorEnter(slot, -1, id, &m)) return e;
    std::lock_guard<std::mutex> ml(m->mu);
    if (m->count == 0 || m->owner != std::this_thread::get_id()) return JVMTI_ERROR_NOT_MONITOR_OWNER;
    if (all)
        m->waiters.notify_all();
    else
        m->waiters.notify_one();
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiRawMonitorNotify(jvmtiEnv *, jrawMonitorID id) {
    return monitorNotify("RawMonitorNotify", id, false);
}
jvmtiError JNICALL tiRawMonitorNotifyAll(jvmtiEnv *, jrawMonitorID id) {
    return monitorNotify("RawMonitorNotifyAll", id, true);
}

// Capabilities, compared as the bit sets they are.
unsigned char *capBytes(jvmtiCapabilities *c) { return reinterpret_cast<unsigned char *>(c); }
const unsigned char *capBytes(const jvmtiCapabilities *c) { return reinterpret_cast<const unsigned char *>(c); }
jvmtiError JNICALL tiGetPotentialCapabilities(jvmtiEnv *, jvmtiCapabilities *out) {
    Lock l(g_mu);
    jvmtiCountLocked("GetPotentialCapabilities");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (!out) return JVMTI_ERROR_NULL_POINTER;
    *out = g->potential;
    return JVMTI_ERROR_NONE;
}
// Has no phase check, unlike the other capability functions here.
jvmtiError JNICALL tiGetCapabilities(jvmtiEnv *, jvmtiCapabilities *out) {
    Lock l(g_mu);
    jvmtiCountLocked("GetCapabilities");
    if (!out) return JVMTI_ERROR_NULL_POINTER;
    *out = g->owned;
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiAddCapabilities(jvmtiEnv *, const jvmtiCapabilities *req) {
    Lock l(g_mu);
    jvmtiCountLocked("AddCapabilities");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (!req) return JVMTI_ERROR_NULL_POINTER;
    // Recorded before the scripted result is applied, so a test can inspect a request that it also
    // made fail.
    g->capRequests.push_back(*req);
    if (g->addCapsResult != JVMTI_ERROR_NONE) return g->addCapsResult;
    const unsigned char *r = capBytes(req);
    const unsigned char *p = capBytes(&g->potential);
    // The whole request is checked before a bit is granted, so a refusal leaves the owned set
    // unchanged. A byte asking for 0x06 with 0x02 available leaves 0x04, which is refused.
    for (size_t i = 0; i < sizeof(jvmtiCapabilities); i++)
        if (r[i] & ~p[i]) return JVMTI_ERROR_NOT_AVAILABLE;
    unsigned char *o = capBytes(&g->owned);
    for (size_t i = 0; i < sizeof(jvmtiCapabilities); i++) o[i] |= r[i];
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiRelinquishCapabilities(jvmtiEnv *, const jvmtiCapabilities *req) {
    Lock l(g_mu);
    jvmtiCountLocked("RelinquishCapabilities");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (!req) return JVMTI_ERROR_NULL_POINTER;
    const unsigned char *r = capBytes(req);
    unsigned char *o = capBytes(&g->owned);
    // Clearing a bit that is not owned changes nothing: owned 0x05 with a request of 0x03 becomes
    // 0x04.
    for (size_t i = 0; i < sizeof(jvmtiCapabilities); i++) o[i] &= static_cast<unsigned char>(~r[i]);
    return JVMTI_ERROR_NONE;
}

// Events.
jvmtiError JNICALL tiSetEventCallbacks(jvmtiEnv *, const jvmtiEventCallbacks *cb, jint size) {
    Lock l(g_mu);
    jvmtiCountLocked("SetEventCallbacks");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (size < 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    // Cleared first, so callbacks beyond a short struct are null and a null cb removes the lot.
    std::memset(&g->callbacks, 0, sizeof g->callbacks);
    // The smaller size wins, so a caller with a larger struct cannot write past the stored one.
    // The size as given is still what eventCallbacksSize() reports.
    if (cb) std::memcpy(&g->callbacks, cb, std::min(static_cast<size_t>(size), sizeof g->callbacks));
    g->callbacksSize = size;
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiSetEventNotificationMode(jvmtiEnv *, jvmtiEventMode mode, jvmtiEvent ev, jthread, ...) {
    Lock l(g_mu);
    jvmtiCountLocked("SetEventNotificationMode");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (mode != JVMTI_ENABLE && mode != JVMTI_DISABLE) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    if (ev < JVMTI_MIN_EVENT_TYPE_VAL || ev > JVMTI_MAX_EVENT_TYPE_VAL) return JVMTI_ERROR_INVALID_EVENT_TYPE;
    // One flag per event type; the thread argument is not looked at, so a request for a single
    // thread counts for the event as a whole.
    g->enabled[ev - JVMTI_MIN_EVENT_TYPE_VAL] = mode == JVMTI_ENABLE;
    return JVMTI_ERROR_NONE;
}

// Extensions: every block of the answer is its own accounted allocation.
jvmtiParamInfo *paramsLocked(const std::string &id, int count) {
    // Null for an extension without parameters, with no block to give back.
    if (count <= 0) return nullptr;
    jvmtiParamInfo *ps =
        reinterpret_cast<jvmtiParamInfo *>(blockLocked(static_cast<jlong>(sizeof(jvmtiParamInfo)) * count));
    for (int i = 0; i < count; i++) {
        // Each name is a block of its own, such as "<id>.p0", which the caller has to give back
        // before the array that points to it.
        ps[i].name = stringBlockLocked(id + ".p" + std::to_string(i));
        ps[i].kind = JVMTI_KIND_IN;
        ps[i].base_type = JVMTI_TYPE_JINT;
        ps[i].null_ok = JNI_FALSE;
    }
    return ps;
}
jvmtiError JNICALL tiGetExtensionFunctions(jvmtiEnv *, jint *count, jvmtiExtensionFunctionInfo **out) {
    Lock l(g_mu);
    jvmtiCountLocked("GetExtensionFunctions");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (g->extFnResult != JVMTI_ERROR_NONE) return g->extFnResult;
    if (!count || !out) return JVMTI_ERROR_NULL_POINTER;
    const std::vector<Extension> &ex = g->extensions;
    // These blocks count as outstanding but are not Allocate calls, so allocation faults do not
    // touch them. With no extensions offered the list is null and the count 0. An entry with two
    // parameters takes six blocks: id, description, parameter array, two names and errors, besides
    // the list itself.
    jvmtiExtensionFunctionInfo *list = reinterpret_cast<jvmtiExtensionFunctionInfo *>(
        blockLocked(static_cast<jlong>(sizeof(jvmtiExtensionFunctionInfo) * ex.size())));
    for (size_t i = 0; i < ex.size(); i++) {
        jvmtiExtensionFunctionInfo &e = list[i];
        e.func = ex[i].fn;
        e.id = stringBlockLocked(ex[i].id);
        e.short_description = stringBlockLocked("stand-in for " + ex[i].id);
        e.param_count = ex[i].params;
        e.params = paramsLocked(ex[i].id, ex[i].params);
        e.error_count = 1;
        e.errors = reinterpret_cast<jvmtiError *>(blockLocked(sizeof(jvmtiError)));
        e.errors[0] = JVMTI_ERROR_ILLEGAL_ARGUMENT;
    }
    *count = static_cast<jint>(ex.size());
    *out = list;
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiGetExtensionEvents(jvmtiEnv *, jint *count, jvmtiExtensionEventInfo **out) {
    Lock l(g_mu);
    jvmtiCountLocked("GetExtensionEvents");
    if (wrongPhaseLocked(kOnLoadLive)) return JVMTI_ERROR_WRONG_PHASE;
    if (g->extEvResult != JVMTI_ERROR_NONE) return g->extEvResult;
    if (!count || !out) return JVMTI_ERROR_NULL_POINTER;
    const std::vector<Extension> &ex = g->extensionEvents;
    jvmtiExtensionEventInfo *list = reinterpret_cast<jvmtiExtensionEventInfo *>(
        blockLocked(static_cast<jlong>(sizeof(jvmtiExtensionEventInfo) * ex.size())));
    for (size_t i = 0; i < ex.size(); i++) {
        jvmtiExtensionEventInfo &e = list[i];
        // Extension events are numbered from just above the standard range, so the first one
        // cannot be mistaken for a standard event.
        e.extension_event_index = JVMTI_MAX_EVENT_TYPE_VAL + 1 + static_cast<jint>(i);
        e.id = stringBlockLocked(ex[i].id);
        e.short_description = stringBlockLocked("stand-in for " + ex[i].id);
        e.param_count = ex[i].params;
        e.params = paramsLocked(ex[i].id, ex[i].params);
    }
    *count = static_cast<jint>(ex.size());
    *out = list;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL tiGetClassSignature(jvmtiEnv *, jclass klass, char **sig, char **generic) {
    Lock l(g_mu);
    jvmtiCountLocked("GetClassSignature");
    if (wrongPhaseLocked(kStartLive)) return JVMTI_ERROR_WRONG_PHASE;
    // A stale or non-class handle is answered with an error here, where the JNI slots would stop
    // the test.
    Ref *r = refLocked(klass);
    if (!r || r->obj->kind != K_CLASS) return JVMTI_ERROR_INVALID_CLASS;
    if (r->obj->sigError != JVMTI_ERROR_NONE) return r->obj->sigError;
    // Each output asked for is a separate block the caller gives back; a null pointer means it is
    // not wanted.
    if (sig) *sig = stringBlockLocked(signatureOf(r->obj));
    if (generic) *generic = stringBlockLocked("");
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiGetPhase(jvmtiEnv *, jvmtiPhase *out) {
    Lock l(g_mu);
    jvmtiCountLocked("GetPhase");
    if (!out) return JVMTI_ERROR_NULL_POINTER;
    *out = g->phase;
    return JVMTI_ERROR_NONE;
}
jvmtiError JNICALL tiGetErrorName(jvmtiEnv *, jvmtiError err, char **name) {
    Lock l(g_mu);
    jvmtiCountLocked("GetErrorName");
    if (!name) return JVMTI_ERROR_NULL_POINTER;
    // Codes come from the generated list; one that is not listed gives a null name and an error,
    // with nothing allocated.
    for (const ErrorName &e : kErrorNames)
        if (e.code == static_cast<int>(err)) {
            *name = stringBlockLocked(e.name);
            return JVMTI_ERROR_NONE;
        }
    *name = nullptr;
    return JVMTI_ERROR_ILLEGAL_ARGUMENT;
}
jvmtiError JNICALL tiDisposeEnvironment(jvmtiEnv *) {
    Lock l(g_mu);
    jvmtiCountLocked("DisposeEnvironment");
    // Just recorded for environmentDisposed(). The table keeps working, so calls after disposal
    // are still answered.
    g->disposed = true;
    return JVMTI_ERROR_NONE;
}

// Called through whatever exact type the caller gives its slot.
FAKEVM_ANY_TYPE jvmtiError JNICALL noopExtensionFn(jvmtiEnv *, ...) { return JVMTI_ERROR_NONE; }

// ---- JNI slots --------------------------------------------------------------------------
jint JNICALL jGetVersion(JNIEnv *) {
    // The result is not used because this slot has no way to answer failure: an armed fault leaves
    // its exception pending and the version is returned all the same.
    jniEnter("GetVersion");
    return JNI_VERSION_10;
}
jclass JNICALL jFindClass(JNIEnv *, const char *name) {
    if (!name) die("fakevm: FindClass given a null name");
    if (jniEnter("FindClass")) return nullptr;
    Lock l(g_mu);
    Obj *c = findClassLocked(name);
    if (!c) {
        throwLocked("java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    // Each call makes a new counted local reference, even for the same class, so the agent has to
    // delete each of them.
    return static_cast<jclass>(newRefLocked(c, REF_LOCAL));
}
jclass JNICALL jGetObjectClass(JNIEnv *, jobject obj) {
    if (jniEnter("GetObjectClass")) return nullptr;
    Lock l(g_mu);
    Obj *o = needLocked(obj, "GetObjectClass", "object");
    return static_cast<jclass>(newRefLocked(o->cls, REF_LOCAL));
}
jboolean JNICALL jIsInstanceOf(JNIEnv *, jobject obj, jclass cls) {
    jniEnter("IsInstanceOf");
    Lock l(g_mu);
    Obj *o = derefLocked(obj, "IsInstanceOf");
    Obj *c = needLocked(cls, "IsInstanceOf", "class");
    // In JNI a null reference can be cast to any class, so it answers true. java/lang/Object
    // matches without a walk because superclass links are set by hand and may not lead to it.
    if (!o || c->name == "java/lang/Object") return JNI_TRUE;
    for (Obj *k = o->cls; k; k = k->super)
        if (k == c) return JNI_TRUE;
    return JNI_FALSE;
}
jboolean JNICALL jIsSameObject(JNIEnv *, jobject a, jobject b) {
    jniEnter("IsSameObject");
    Lock l(g_mu);
    // Compares what the handles refer to, so two references to one object are equal and two nulls
    // are as well.
    return derefLocked(a, "IsSameObject") == derefLocked(b, "IsSameObject") ? JNI_TRUE : JNI_FALSE;
}

// Strings: stored as the modified UTF-8 bytes they were made from.
std::vector<jchar> utf16Of(const std::string &s) {
    std::vector<jchar> out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<jchar>(c));
            i += 1;
        } else if ((c & 0xe0) == 0xc0 && i + 1 < n) {
            // Two-byte form: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The length test in each branch
            // sends a sequence cut off at the end of the text to the last branch instead of
            // reading past it.
            out.push_back(static_cast<jchar>(((c & 0x1f) << 6) | (p[i + 1] & 0x3f)));
            i += 2;
        } else if ((c & 0xf0) == 0xe0 && i + 2 < n) {
            // Three-byte form: E2 82 AC gives 0x20AC. In modified UTF-8 each half of a surrogate
            // pair is stored this way, and each comes out as its own unit.
            out.push_back(static_cast<jchar>(((c & 0x0f) << 12) | ((p[i + 1] & 0x3f) << 6) | (p[i + 2] & 0x3f)));
            i += 3;
        } else if ((c & 0xf8) == 0xf0 && i + 3 < n) {
            // The four-byte form of standard UTF-8 becomes a surrogate pair. F0 9F 98 80 is
            // 0x1F600; less 0x10000 that is 0xF600, giving D83D and DE00.
            unsigned cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3f) << 12) | ((p[i + 2] & 0x3f) << 6) | (p[i + 3] & 0x3f);
            cp -= 0x10000;
            out.push_back(static_cast<jchar>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<jchar>(0xdc00 + (cp & 0x3ff)));
            i += 4;
        } else {
            // A byte that starts no complete sequence is passed on as one unit, so i advances on
            // each round and the loop ends.
            out.push_back(static_cast<jchar>(c));
            i += 1;
        }
    }
    return out;
}
// Works unit by unit, so a surrogate pair becomes two three-byte sequences, six bytes in all, and
// not one of four.
std::string modifiedUtf8Of(const jchar *u, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        unsigned c = u[i];
        // Zero is left to the two-byte branch, which writes C0 80. The result therefore has no
        // zero byte inside and can be used as a C string.
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}
Obj *needStringLocked(jobject s, const char *slot) {
    Obj *o = needLocked(s, slot, "string");
    if (o->kind != K_STRING) die("fakevm: %s given a non-string", slot);
    return o;
}
jstring JNICALL jNewStringUTF(JNIEnv *, const char *utf) {
    if (!utf) die("fakevm: NewStringUTF given a null pointer (HotSpot would crash)");
    if (jniEnter("NewStringUTF")) return nullptr;
    Lock l(g_mu);
    return static_cast<jstring>(newRefLocked(newStringLocked(utf), REF_LOCAL));
}
jsize JNICALL jGetStringUTFLength(JNIEnv *, jstring s) {
    jniEnter("GetStringUTFLength");
    Lock l(g_mu);
    // Counts stored bytes without the terminator, while GetStringLength counts UTF-16 units: for
    // the bytes C3 A9 the answers are 2 and 1.
    return static_cast<jsize>(needStringLocked(s, "GetStringUTFLength")->text.size());
}
jsize JNICALL jGetStringLength(JNIEnv *, jstring s) {
    jniEnter("GetStringLength");
    Lock l(g_mu);
    return static_cast<jsize>(utf16Of(needStringLocked(s, "GetStringLength")->text).size());
}
const char *JNICALL jGetStringUTFChars(JNIEnv *, jstring s, jboolean *isCopy) {
    if (jniEnter("GetStringUTFChars")) return nullptr;
    Lock l(g_mu);
    Obj *o = needStringLocked(s, "GetStringUTFChars");
    char *p = static_cast<char *>(std::malloc(o->text.size() + 1));
    std::memcpy(p, o->text.c_str(), o->text.size() + 1);
    // The entry is what ReleaseStringUTFChars checks against and what outstandingStringChars()
    // counts.
    g->borrowedChars[p] = Borrow{o, o->text.size() + 1};
    if (isCopy) *isCopy = JNI_TRUE;
    return p;
}
void JNICALL jReleaseStringUTFChars(JNIEnv *, jstring s, const char *chars) {
    jniEnter("ReleaseStringUTFChars");
    Lock l(g_mu);
    needStringLocked(s, "ReleaseStringUTFChars");
    // The string is checked to be a valid one, but the entry is found by pointer alone.
    auto it = g->borrowedChars.find(const_cast<char *>(chars));
    if (it == g->borrowedChars.end()) {
        g->refMisuses++;
        say("fakevm: ReleaseStringUTFChars of chars not borrowed (%p)", static_cast<const void *>(chars));
        return;
    }
    // Free first: the pointer is read from the entry that erase() destroys.
    std::free(it->first);
    g->borrowedChars.erase(it);
}
void JNICALL jGetStringUTFRegion(JNIEnv *, jstring s, jsize start, jsize len, char *buf) {
    if (jniEnter("GetStringUTFRegion")) return;
    Lock l(g_mu);
    // start and len count UTF-16 units while the output is bytes, so the text is converted, cut
    // and converted back. One unit may take three bytes, and a terminator is written after them:
    // the single unit 0xE9 fills three bytes, C3 A9 00.
    std::vector<jchar> u = utf16Of(needStringLocked(s, "GetStringUTFRegion")->text);
    if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > u.size()) {
        throwLocked("java/lang/StringIndexOutOfBoundsException", nullptr);
        return;
    }
    if (!buf) die("fakevm: GetStringUTFRegion given a null buffer");
    std::string out = modifiedUtf8Of(u.data() + start, static_cast<size_t>(len));
    std::memcpy(buf, out.c_str(), out.size() + 1);
}

// Arrays.
Obj *needArrayLocked(jobject a, const char *slot) {
    Obj *o = needLocked(a, slot, "array");
    if (o->kind != K_OBJ_ARRAY && o->kind != K_PRIM_ARRAY) die("fakevm: %s given a non-array", slot);
    return o;
}
// A type of 0 accepts any primitive array, which the critical slots and the release functions
// need.
Obj *needPrimArrayLocked(jobject a, const char *slot, char type) {
    Obj *o = needArrayLocked(a, slot);
    if (o->kind != K_PRIM_ARRAY || (type && o->primType != type))
        die("fakevm: %s given an array of the wrong type (%s)", slot, o->cls->name.c_str());
    return o;
}
// Both numbers are known not to be negative before the cast, and adding them as size_t keeps the
// sum from overflowing a jsize. For size 5, start 2 with len 3 fits, and so does start 5 with len
// 0.
bool outOfBounds(size_t size, jsize start, jsize len) {
    return start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > size;
}
jsize JNICALL jGetArrayLength(JNIEnv *, jarray a) {
    jniEnter("GetArrayLength");
    Lock l(g_mu);
    return static_cast<jsize>(arrayLen(needArrayLocked(a, "GetArrayLength")));
}
jobjectArray JNICALL jNewObjectArray(JNIEnv *, jsize len, jclass elementClass, jobject init) {
    if (jniEnter("NewObjectArray")) return nullptr;
    Lock l(g_mu);
    Obj *c = needLocked(elementClass, "NewObjectArray", "class");
    Obj *i = derefLocked(init, "NewObjectArray");
    if (len < 0) {
        throwLocked("java/lang/NegativeArraySizeException", std::to_string(len).c_str());
        return nullptr;
    }
    Obj *a = newObjLocked(K_OBJ_ARRAY, arrayClassLocked(c));
    // Each element starts as the same object, or null if no initial value was given.
    a->elems.assign(static_cast<size_t>(len), i);
    return static_cast<jobjectArray>(newRefLocked(a, REF_LOCAL));
}
void throwIndexLocked(jsize i, size_t len) {
    std::string m = "Index " + std::to_string(i) + " out of bounds for length " + std::to_string(len);
    throwLocked("java/lang/ArrayIndexOutOfBoundsException", m.c_str());
}
jobject JNICALL jGetObjectArrayElement(JNIEnv *, jobjectArray a, jsize i) {
    if (jniEnter("GetObjectArrayElement")) return nullptr;
    Lock l(g_mu);
    Obj *o = needArrayLocked(a, "GetObjectArrayElement");
    if (o->kind != K_OBJ_ARRAY) die("fakevm: GetObjectArrayElement given a primitive array");
    if (i < 0 || static_cast<size_t>(i) >= o->elems.size()) {
        throwIndexLocked(i, o->elems.size());
        return nullptr;
    }
    // A null element gives a null result without an exception, so callers need ExceptionCheck to
    // tell it from a failure.
    return newRefLocked(o->elems[static_cast<size_t>(i)], REF_LOCAL);
}
void JNICALL jSetObjectArrayElement(JNIEnv *, jobjectArray a, jsize i, jobject v) {
    if (jniEnter("SetObjectArrayElement")) return;
    Lock l(g_mu);
    Obj *o = needArrayLocked(a, "SetObjectArrayElement");
    if (o->kind != K_OBJ_ARRAY) die("fakevm: SetObjectArrayElement given a primitive array");
    Obj *val = derefLocked(v, "SetObjectArrayElement");
    if (i < 0 || static_cast<size_t>(i) >= o->elems.size()) {
        throwIndexLocked(i, o->elems.size());
        return;
    }
    // The array stores the object, not the reference, so the caller may delete its reference right
    // away. The element type is not checked.
    o->elems[static_cast<size_t>(i)] = val;
}

jarray newPrimArray(const char *slot, char type, jsize len) {
    if (jniEnter(slot)) return nullptr;
    Lock l(g_mu);
    if (len < 0) {
        throwLocked("java/lang/NegativeArraySizeException", std::to_string(len).c_str());
        return nullptr;
    }
    return static_cast<jarray>(newRefLocked(newPrimArrayLocked(type, len), REF_LOCAL));
}
// Shared by the Get and Set region slots of each type. Bounds come first, then the zero length,
// then the buffer, so an empty region accepts a null buffer and a bad region raises an exception
// and copies nothing.
void primRegion(const char *slot, char type, jarray a, jsize start, jsize len, void *buf, bool set) {
    if (jniEnter(slot)) return;
    Lock l(g_mu);
    Obj *o = needPrimArrayLocked(a, slot, type);
    size_t es = primSize(type);
    if (outOfBounds(o->bytes.size() / es, start, len)) {
        std::string m = "Array region " + std::to_string(start) + ".." +
                        std::to_string(static_cast<long>(start) + len) + " out of bounds for length " +
                        std::to_string(o->bytes.size() / es);
        throwLocked("java/lang/ArrayIndexOutOfBoundsException", m.c_str());
        return;
    }
    if (len == 0) return;
    if (!buf) die("fakevm: %s given a null buffer", slot);
    // start counts elements: start 2 in an int array is byte 8.
    unsigned char *base = o->bytes.data() + static_cast<size_t>(start) * es;
    if (set)
        std::memcpy(base, buf, static_cast<size_t>(len) * es);
    else
        std::memcpy(buf, base, static_cast<size_t>(len) * es);
}
// Hands out a copy, so what the agent writes is not seen in the array until a release copies it
// back. A type of 0 comes from GetPrimitiveArrayCritical.
void *borrowElems(const char *slot, char type, jarray a, jboolean *isCopy) {
    if (jniEnter(slot)) return nullptr;
    Lock l(g_mu);
    Obj *o = needPrimArrayLocked(a, slot, type);
    size_t n = o->bytes.size();
    // At least one byte, so an empty array also gets a pointer of its own that the release can
    // look up.
    void *p = std::malloc(n ? n : 1);
    if (n) std::memcpy(p, o->bytes.data(), n);
    g->borrowedElems[p] = Borrow{o, n};
    if (isCopy) *isCopy = JNI_TRUE;
    return p;
}
void releaseElems(const char *slot, jarray a, void *elems, jint mode) {
    jniEnter(slot);
    Lock l(g_mu);
    Obj *o = needPrimArrayLocked(a, slot, 0);
    auto it = g->borrowedElems.find(elems);
    // The elements must go back to the array they were borrowed from; a mismatch is counted and
    // nothing is copied or freed.
    if (it == g->borrowedElems.end() || it->second.obj != o) {
        g->refMisuses++;
        say("fakevm: %s of elements not borrowed from that array (%p)", slot, elems);
        return;
    }
    // Mode 0 copies back and frees, JNI_COMMIT copies back and keeps the borrow open, JNI_ABORT
    // frees without copying. After JNI_COMMIT another release is still due.
    if (mode == 0 || mode == JNI_COMMIT) std::memcpy(o->bytes.data(), elems, it->second.size);
    if (mode == 0 || mode == JNI_ABORT) {
        std::free(it->first);
        g->borrowedElems.erase(it);
    }
}
// Makes the five typed slot functions of one primitive type. The slot name passed on is built from
// the same Name, so it matches the table's field name, which is what tests use for call counts and
// faults.
#define FAKEVM_PRIM_SLOTS(T, Name, ch)                                                                                 \
    T##Array JNICALL jNew##Name##Array(JNIEnv *, jsize len) {                                                          \
        return static_cast<T##Array>(newPrimArray("New" #Name "Array", ch, len));                                      \
    }                                                                                                                  \
    void JNICALL jGet##Name##ArrayRegion(JNIEnv *, T##Array a, jsize start, jsize len, T *buf) {                       \
        primRegion("Get" #Name "ArrayRegion", ch, a, start, len, buf, false);                                          \
    }                                                                                                                  \
    void JNICALL jSet##Name##ArrayRegion(JNIEnv *, T##Array a, jsize start, jsize len, const T *buf) {                 \
        primRegion("Set" #Name "ArrayRegion", ch, a, start, len, const_cast<T *>(buf), true);                          \
    }                                                                                                                  \
    T *JNICALL jGet##Name##ArrayElements(JNIEnv *, T##Array a, jboolean *isCopy) {                                     \
        return static_cast<T *>(borrowElems("Get" #Name "ArrayElements", ch, a, isCopy));                              \
    }                                                                                                                  \
    void JNICALL jRelease##Name##ArrayElements(JNIEnv *, T##Array a, T *elems, jint mode) {                            \
        releaseElems("Release" #Name "ArrayElements", a, elems, mode);                                                 \
    }
FAKEVM_PRIM_SLOTS(jboolean, Boolean, 'Z')
FAKEVM_PRIM_SLOTS(jbyte, Byte, 'B')
FAKEVM_PRIM_SLOTS(jchar, Char, 'C')
FAKEVM_PRIM_SLOTS(jshort, Short, 'S')
FAKEVM_PRIM_SLOTS(jint, Int, 'I')
FAKEVM_PRIM_SLOTS(jlong, Long, 'J')
FAKEVM_PRIM_SLOTS(jfloat, Float, 'F')
FAKEVM_PRIM_SLOTS(jdouble, Double, 'D')
#undef FAKEVM_PRIM_SLOTS
void *JNICALL jGetPrimitiveArrayCritical(JNIEnv *, jarray a, jboolean *isCopy) {
    // Goes through the same table as ordinary element borrows, so outstandingArrayElements()
    // includes critical ones.
    return borrowElems("GetPrimitiveArrayCritical", 0, a, isCopy);
}
void JNICALL jReleasePrimitiveArrayCritical(JNIEnv *, jarray a, void *elems, jint mode) {
    releaseElems("ReleasePrimitiveArrayCritical", a, elems, mode);
}

// Exceptions.
jboolean JNICALL jExceptionCheck(JNIEnv *) {
    jniEnter("ExceptionCheck");
    // The pending exception belongs to the calling thread alone, so reading it needs no lock.
    return ts().pending ? JNI_TRUE : JNI_FALSE;
}
jthrowable JNICALL jExceptionOccurred(JNIEnv *) {
    jniEnter("ExceptionOccurred");
    Lock l(g_mu);
    // With nothing pending this answers null and makes no reference; otherwise the caller owns a
    // new local one.
    return static_cast<jthrowable>(newRefLocked(ts().pending, REF_LOCAL));
}
std::string dotted(std::string s) {
    std::replace(s.begin(), s.end(), '/', '.');
    return s;
}
void JNICALL jExceptionDescribe(JNIEnv *) {
    jniEnter("ExceptionDescribe");
    std::string line;
    {
        // The line is put together under the lock and written after it, so no thread waits for
        // stderr while holding g_mu.
        Lock l(g_mu);
        Obj *ex = ts().pending;
        if (!ex) return;
        line = "Exception in thread \"main\" " + dotted(ex->cls->name);
        if (ex->hasText) line += ": " + ex->text;
        line += "\n";
        // Describing an exception also clears it, as JNI specifies.
        ts().pending = nullptr;
    }
    ssize_t w = write(2, line.data(), line.size());
    (void)w;
}
void JNICALL jExceptionClear(JNIEnv *) {
    jniEnter("ExceptionClear");
    ts().pending = nullptr;
}
jint JNICALL jThrow(JNIEnv *, jthrowable t) {
    jniEnter("Throw");
    Lock l(g_mu);
    Obj *o = derefLocked(t, "Throw");
    // Null is refused and leaves an exception that was already pending in place.
    if (!o) return JNI_ERR;
    ts().pending = o;
    return JNI_OK;
}
jint JNICALL jThrowNew(JNIEnv *, jclass cls, const char *msg) {
    jniEnter("ThrowNew");
    Lock l(g_mu);
    Obj *c = needLocked(cls, "ThrowNew", "class");
    // Builds a new object from the class name; a null message leaves it without text.
    throwLocked(c->name, msg);
    return JNI_OK;
}
void JNICALL jFatalError(JNIEnv *, const char *msg) { die("FATAL ERROR in native method: %s", msg ? msg : "(null)"); }

// References.
void JNICALL jDeleteLocalRef(JNIEnv *, jobject ref) {
    jniEnter("DeleteLocalRef");
    if (!ref) return;
    Lock l(g_mu);
    Ref *r = refLocked(ref);
    // A global reference given to the wrong delete function is reported and stays alive.
    if (!r || r->kind == REF_GLOBAL) {
        g->refMisuses++;
        say("fakevm: DeleteLocalRef of %s (%p)", r ? "a global reference" : "an invalid reference",
            static_cast<void *>(ref));
        return;
    }
    if (r->kind == REF_CLASS) return;  // classes handed out by the test stay
    // Helper references can be deleted as well, but they were not counted when made.
    if (r->kind == REF_LOCAL) g->liveLocal--;
    r->alive = false;
}
jobject JNICALL jNewLocalRef(JNIEnv *, jobject ref) {
    if (jniEnter("NewLocalRef")) return nullptr;
    Lock l(g_mu);
    // Null in gives null out, and nothing is counted.
    return newRefLocked(derefLocked(ref, "NewLocalRef"), REF_LOCAL);
}
jobject JNICALL jNewGlobalRef(JNIEnv *, jobject ref) {
    if (jniEnter("NewGlobalRef")) return nullptr;
    Lock l(g_mu);
    return newRefLocked(derefLocked(ref, "NewGlobalRef"), REF_GLOBAL);
}
void JNICALL jDeleteGlobalRef(JNIEnv *, jobject ref) {
    jniEnter("DeleteGlobalRef");
    if (!ref) return;
    Lock l(g_mu);
    Ref *r = refLocked(ref);
    if (!r || r->kind != REF_GLOBAL) {
        g->refMisuses++;
        say("fakevm: DeleteGlobalRef of %s (%p)", r ? "a non-global reference" : "an invalid reference",
            static_cast<void *>(ref));
        return;
    }
    g->liveGlobal--;
    r->alive = false;
}
jint JNICALL jEnsureLocalCapacity(JNIEnv *, jint capacity) {
    if (jniEnter("EnsureLocalCapacity")) return JNI_ERR;
    Lock l(g_mu);
    // Noted even when the request is then refused.
    g->lastEnsure = capacity;
    // As HotSpot with its MaxJNILocalCapacity: a refusal without an exception.
    if (g->maxLocalCapacity > 0 && capacity > g->maxLocalCapacity) return JNI_ERR;
    return JNI_OK;
}
jint JNICALL jPushLocalFrame(JNIEnv *, jint capacity) {
    if (jniEnter("PushLocalFrame")) return JNI_ERR;
    // The capacity serves no other purpose here; a frame grows as needed.
    if (capacity < 0) return JNI_ERR;
    Lock l(g_mu);
    ts().frames.emplace_back();
    return JNI_OK;
}
jobject JNICALL jPopLocalFrame(JNIEnv *, jobject result) {
    jniEnter("PopLocalFrame");
    Lock l(g_mu);
    // Looked up before the frame's references are cleared, because the result is usually one of
    // them.
    Obj *keep = derefLocked(result, "PopLocalFrame");
    ThreadState &t = ts();
    if (t.frames.empty()) die("fakevm: PopLocalFrame without PushLocalFrame");
    // A reference deleted earlier by hand is skipped, so the live count is not lowered twice for
    // it.
    for (Ref *r : t.frames.back())
        if (r->alive) {
            r->alive = false;
            g->liveLocal--;
        }
    t.frames.pop_back();
    // Made after the frame is gone so that it is recorded in the outer frame; made earlier it
    // would have died with this one.
    return newRefLocked(keep, REF_LOCAL);
}

// Methods.
Method *methodLocked(jmethodID id) {
    Method *m = reinterpret_cast<Method *>(id);
    if (!id || !st().methodSet.count(m)) return nullptr;
    return m;
}
jmethodID findMethod(const char *slot, jclass cls, const char *name, const char *sig, bool isStatic) {
    if (!name || !sig) die("fakevm: %s given a null name or signature", slot);
    if (jniEnter(slot)) return nullptr;
    Lock l(g_mu);
    Obj *c = needLocked(cls, slot, "class");
    // The class itself is searched before its superclasses, so a subclass method hides one with
    // the same name and signature. Static and instance methods do not match each other.
    for (Obj *k = c; k; k = k->super)
        for (Method *m : k->methods)
            if (m->isStatic == isStatic && m->name == name && m->sig == sig) return reinterpret_cast<jmethodID>(m);
    throwLocked("java/lang/NoSuchMethodError", name);
    return nullptr;
}
jmethodID JNICALL jGetMethodID(JNIEnv *, jclass cls, const char *name, const char *sig) {
    return findMethod("GetMethodID", cls, name, sig, false);
}
jmethodID JNICALL jGetStaticMethodID(JNIEnv *, jclass cls, const char *name, const char *sig) {
    return findMethod("GetStaticMethodID", cls, name, sig, true);
}
// Parameter type characters of a method signature, 'L' for any reference.
std::string paramTypes(const std::string &sig) {
    std::string out;
    // Starts after the opening parenthesis. "(I[Ljava/lang/String;J)V" gives "ILJ": one letter per
    // argument, with arrays counted as references.
    size_t i = 1;
    while (i < sig.size() && sig[i] != ')') {
        if (sig[i] == '[') {
            while (i < sig.size() && sig[i] == '[') i++;
            if (i < sig.size() && sig[i] == 'L') i = sig.find(';', i);
            out += 'L';
        } else if (sig[i] == 'L') {
            i = sig.find(';', i);
            out += 'L';
        } else {
            out += sig[i];
        }
        // A reference type without its semicolon makes find() answer npos; going on would wrap i
        // around to 0.
        if (i == std::string::npos) die("fakevm: bad method signature %s", sig.c_str());
        i++;
    }
    return out;
}
// Common path of the static call slots. Arguments come from the array in given or else from the
// va_list, and are turned into jvalues by the types in the signature. A zero value is returned
// when a fault fires, when the method has no body or when an exception is pending afterwards.
jvalue callStatic(const char *slot, jclass cls, jmethodID id, const jvalue *given, va_list *ap) {
    jvalue zero;
    std::memset(&zero, 0, sizeof zero);
    if (jniEnter(slot)) return zero;
    StaticMethodImplR impl;
    // Filled under the lock and used after it. The body calls back into JNI slots that take g_mu,
    // so running it with the lock held would deadlock; impl is copied out for the same reason.
    std::vector<jvalue> args;
    {
        Lock l(g_mu);
        needLocked(cls, slot, "class");
        Method *m = methodLocked(id);
        if (!m || !m->isStatic) die("fakevm: %s given an invalid static method id", slot);
        impl = m->impl;
        std::string types = paramTypes(m->sig);
        args.resize(types.size());
        for (size_t i = 0; i < types.size(); i++) {
            if (given) {
                args[i] = given[i];
                continue;
            }
            switch (types[i]) {
            case 'Z':
                // Types smaller than int are promoted to int when passed through "...", so they
                // have to be read as int and narrowed. For the same reason float is read as double
                // below.
                args[i].z = static_cast<jboolean>(va_arg(*ap, int));
                break;
            case 'B':
                args[i].b = static_cast<jbyte>(va_arg(*ap, int));
                break;
            case 'C':
                args[i].c = static_cast<jchar>(va_arg(*ap, int));
                break;
            case 'S':
                args[i].s = static_cast<jshort>(va_arg(*ap, int));
                break;
            case 'I':
                args[i].i = va_arg(*ap, jint);
                break;
            case 'J':
                args[i].j = va_arg(*ap, jlong);
                break;
            case 'F':
                args[i].f = static_cast<jfloat>(va_arg(*ap, double));
                break;
            case 'D':
                args[i].d = va_arg(*ap, double);
                break;
            default:
                args[i].l = va_arg(*ap, jobject);
                break;
            }
        }
    }
    if (!impl) return zero;
    jvalue r = impl(&g_env, cls, args.data());
    // A method that throws has no usable result, so what the body returned is dropped.
    if (ts().pending) return zero;
    return r;
}
// Makes the three call forms for one return type. The V form copies its va_list first: as a
// parameter it may have decayed to a pointer, and then &ap would not have the type callStatic()
// needs.
#define FAKEVM_CALL_STATIC(Ret, Name, field)                                                                           \
    Ret JNICALL jCallStatic##Name##Method(JNIEnv *, jclass cls, jmethodID m, ...) {                                    \
        va_list ap;                                                                                                    \
        va_start(ap, m);                                                                                               \
        jvalue r = callStatic("CallStatic" #Name "Method", cls, m, nullptr, &ap);                                      \
        va_end(ap);                                                                                                    \
        return r.field;                                                                                                \
    }                                                                                                                  \
    Ret JNICALL jCallStatic##Name##MethodV(JNIEnv *, jclass cls, jmethodID m, va_list ap) {                            \
        va_list copy;                                                                                                  \
        va_copy(copy, ap);                                                                                             \
        jvalue r = callStatic("CallStatic" #Name "MethodV", cls, m, nullptr, &copy);                                   \
        va_end(copy);                                                                                                  \
        return r.field;                                                                                                \
    }                                                                                                                  \
    Ret JNICALL jCallStatic##Name##MethodA(JNIEnv *, jclass cls, jmethodID m, const jvalue *args) {                    \
        return callStatic("CallStatic" #Name "MethodA", cls, m, args ? args : nullptr, nullptr).field;                 \
    }
FAKEVM_CALL_STATIC(jobject, Object, l)
FAKEVM_CALL_STATIC(jint, Int, i)
FAKEVM_CALL_STATIC(jboolean, Boolean, z)
FAKEVM_CALL_STATIC(jlong, Long, j)
#undef FAKEVM_CALL_STATIC
void JNICALL jCallStaticVoidMethod(JNIEnv *, jclass cls, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    callStatic("CallStaticVoidMethod", cls, m, nullptr, &ap);
    va_end(ap);
}
void JNICALL jCallStaticVoidMethodV(JNIEnv *, jclass cls, jmethodID m, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    callStatic("CallStaticVoidMethodV", cls, m, nullptr, &copy);
    va_end(copy);
}
void JNICALL jCallStaticVoidMethodA(JNIEnv *, jclass cls, jmethodID m, const jvalue *args) {
    callStatic("CallStaticVoidMethodA", cls, m, args, nullptr);
}

// Runs as the last step of a reset. Slots not assigned here keep their trap and stop the test with
// the slot's name when called, so a new slot needs a function and a line here.
void installCore() {
    JNIInvokeInterface_ &v = g_invokeTable;
    v.GetEnv = vmGetEnv;
    v.AttachCurrentThread = vmAttach;
    v.AttachCurrentThreadAsDaemon = vmAttach;
    v.DetachCurrentThread = vmDetach;

    jvmtiInterface_1_ &t = g_jvmtiTable;
    t.Allocate = tiAllocate;
    t.Deallocate = tiDeallocate;
    t.CreateRawMonitor = tiCreateRawMonitor;
    t.DestroyRawMonitor = tiDestroyRawMonitor;
    t.RawMonitorEnter = tiRawMonitorEnter;
    t.RawMonitorExit = tiRawMonitorExit;
    t.RawMonitorWait = tiRawMonitorWait;
    t.RawMonitorNotify = tiRawMonitorNotify;
    t.RawMonitorNotifyAll = tiRawMonitorNotifyAll;
    t.GetPotentialCapabilities = tiGetPotentialCapabilities;
    t.AddCapabilities = tiAddCapabilities;
    t.GetCapabilities = tiGetCapabilities;
    t.RelinquishCapabilities = tiRelinquishCapabilities;
    t.SetEventCallbacks = tiSetEventCallbacks;
    t.SetEventNotificationMode = tiSetEventNotificationMode;
    t.GetExtensionFunctions = tiGetExtensionFunctions;
    t.GetExtensionEvents = tiGetExtensionEvents;
    t.GetClassSignature = tiGetClassSignature;
    t.GetPhase = tiGetPhase;
    t.GetErrorName = tiGetErrorName;
    t.DisposeEnvironment = tiDisposeEnvironment;

    JNINativeInterface_ &j = g_jniTable;
    j.GetVersion = jGetVersion;
    j.FindClass = jFindClass;
    j.GetObjectClass = jGetObjectClass;
    j.IsInstanceOf = jIsInstanceOf;
    j.IsSameObject = jIsSameObject;
    j.NewStringUTF = jNewStringUTF;
    j.GetStringUTFLength = jGetStringUTFLength;
    j.GetStringLength = jGetStringLength;
    j.GetStringUTFChars = jGetStringUTFChars;
    j.ReleaseStringUTFChars = jReleaseStringUTFChars;
    j.GetStringUTFRegion = jGetStringUTFRegion;
    j.GetArrayLength = jGetArrayLength;
    j.NewObjectArray = jNewObjectArray;
    j.GetObjectArrayElement = jGetObjectArrayElement;
    j.SetObjectArrayElement = jSetObjectArrayElement;
#define FAKEVM_PRIM_INSTALL(Name)                                                                                      \
    j.New##Name##Array = jNew##Name##Array;                                                                            \
    j.Get##Name##ArrayRegion = jGet##Name##ArrayRegion;                                                                \
    j.Set##Name##ArrayRegion = jSet##Name##ArrayRegion;                                                                \
    j.Get##Name##ArrayElements = jGet##Name##ArrayElements;                                                            \
    j.Release##Name##ArrayElements = jRelease##Name##ArrayElements;
    FAKEVM_PRIM_INSTALL(Boolean)
    FAKEVM_PRIM_INSTALL(Byte)
    FAKEVM_PRIM_INSTALL(Char)
    FAKEVM_PRIM_INSTALL(Short)
    FAKEVM_PRIM_INSTALL(Int)
    FAKEVM_PRIM_INSTALL(Long)
    FAKEVM_PRIM_INSTALL(Float)
    FAKEVM_PRIM_INSTALL(Double)
#undef FAKEVM_PRIM_INSTALL
    j.GetPrimitiveArrayCritical = jGetPrimitiveArrayCritical;
    j.ReleasePrimitiveArrayCritical = jReleasePrimitiveArrayCritical;
    j.ExceptionCheck = jExceptionCheck;
    j.ExceptionOccurred = jExceptionOccurred;
    j.ExceptionDescribe = jExceptionDescribe;
    j.ExceptionClear = jExceptionClear;
    j.Throw = jThrow;
    j.ThrowNew = jThrowNew;
    j.FatalError = jFatalError;
    j.DeleteLocalRef = jDeleteLocalRef;
    j.NewLocalRef = jNewLocalRef;
    j.NewGlobalRef = jNewGlobalRef;
    j.DeleteGlobalRef = jDeleteGlobalRef;
    j.EnsureLocalCapacity = jEnsureLocalCapacity;
    j.PushLocalFrame = jPushLocalFrame;
    j.PopLocalFrame = jPopLocalFrame;
    j.GetMethodID = jGetMethodID;
    j.GetStaticMethodID = jGetStaticMethodID;
    j.CallStaticVoidMethod = jCallStaticVoidMethod;
    j.CallStaticVoidMethodV = jCallStaticVoidMethodV;
    j.CallStaticVoidMethodA = jCallStaticVoidMethodA;
#define FAKEVM_CALL_INSTALL(Name)                                                                                      \
    j.CallStatic##Name##Method = jCallStatic##Name##Method;                                                            \
    j.CallStatic##Name##MethodV = jCallStatic##Name##MethodV;                                                          \
    j.CallStatic##Name##MethodA = jCallStatic##Name##MethodA;
    FAKEVM_CALL_INSTALL(Object)
    FAKEVM_CALL_INSTALL(Int)
    FAKEVM_CALL_INSTALL(Boolean)
    FAKEVM_CALL_INSTALL(Long)
#undef FAKEVM_CALL_INSTALL
}

}  // namespace

// ---- public API ---------------------------------------------------------------------------
const char *const kExtensionIds[15] = {
    "com.velmor.SetVmRask",
    "com.velmor.SetVmRaskDump",
    "com.velmor.SetVmTrace",
    "com.velmor.RegisterTraceSubscriber",
    "com.velmor.DeregisterTraceSubscriber",
    "com.velmor.GetTraceMetadata",
    "com.velmor.GetMethodAndClassNames",
    "com.velmor.FlushTraceData",
    "com.velmor.SetVmDump",
    "com.velmor.QueryVmDump",
    "com.velmor.ResetVmDump",
    "com.velmor.GetZ7method",
    "com.velmor.GetMemoryCategories",
    "com.velmor.RegisterVerboseGCSubscriber",
    "com.velmor.DeregisterVerboseGCSubscriber",
};

void reset() {
    // Monitor slots read the hook without a lock, so no other thread may be using a raw monitor
    // now. Handles, method ids and monitor ids from before the reset must not be used afterwards,
    // as their memory is freed.
    g_monitorHook = nullptr;
    Lock l(g_mu);
    resetLocked();
}
JavaVM *vm() {
    ensureInit();
    return &g_vm;
}
JNIEnv *jni() {
    ensureInit();
    return &g_env;
}
jvmtiEnv *jvmti() {
    ensureInit();
    return &g_jvmtiEnv;
}
// Lets a test put its own function into a slot; the change lasts until reset() fills the table
// again.
JNINativeInterface_ *jniTable() {
    ensureInit();
    return &g_jniTable;
}
jvmtiInterface_1_ *jvmtiTable() {
    ensureInit();
    return &g_jvmtiTable;
}

void setGetEnvJvmtiResult(jint result) {
    Lock l(g_mu);
    // A value other than JNI_OK also makes GetEnv hand out a null env.
    st().getEnvJvmti = result;
}
void setGetEnvJniResult(jint result) {
    Lock l(g_mu);
    st().getEnvJni = result;
}
int getEnvCalls() {
    Lock l(g_mu);
    return st().getEnvCalls;
}

// Covers blocks from vmAllocate() and from the VM's own answers, such as signatures and extension
// lists, besides those from Allocate.
long outstandingBlocks() {
    Lock l(g_mu);
    return st().outstanding;
}
long allocateCalls() {
    Lock l(g_mu);
    return st().allocCalls;
}
long deallocateCalls() {
    Lock l(g_mu);
    return st().deallocCalls;
}
long doubleFrees() {
    Lock l(g_mu);
    return st().doubleFrees;
}
long foreignFrees() {
    Lock l(g_mu);
    return st().foreignFrees;
}
void resetAllocationCounters() {
    Lock l(g_mu);
    // The number of outstanding blocks is left alone, since blocks handed out before are still
    // owed.
    st().allocCalls = 0;
    g->deallocCalls = 0;
    g->doubleFrees = 0;
    g->foreignFrees = 0;
}
void failAllocateAt(long k) {
    Lock l(g_mu);
    // k = 1 refuses the next call; zero or less disarms. Arming again also restarts the count and
    // clears the record of an earlier hit.
    st().failAt = k > 0 ? k : 0;
    g->sinceArm = 0;
    g->faultHit = false;
}
// Requests larger than this fail until it is changed; a negative number removes the limit.
void failAllocateAbove(jlong bytes) {
    Lock l(g_mu);
    st().failAbove = bytes;
}
void failDeallocate(jvmtiError err) {
    Lock l(g_mu);
    st().deallocError = err;
}
bool allocationFaultHit() {
    Lock l(g_mu);
    // Stays true after the fault has fired, so a test that tries k = 1, 2, 3 and so on can stop
    // when a run ends without a hit.
    return st().faultHit;
}
// A block the agent must give back with Deallocate, as if the VM had made it. It is neither an
// Allocate call nor subject to allocation faults.
unsigned char *vmAllocate(jlong bytes) {
    Lock l(g_mu);
    return blockLocked(bytes);
}

// The hook runs on the thread using the monitor, which owns it at that moment, and without either
// mutex held. Entering or leaving a raw monitor from inside the hook calls the hook again.
void setRawMonitorHook(const RawMonitorHook &hook) { g_monitorHook = hook; }

void failMonitorOpAt(MonitorOp op, long n, jvmtiError err) {
    if (op < 0 || op >= MON_OP_COUNT) die("fakevm: failMonitorOpAt given a bad op %d", static_cast<int>(op));
    Lock l(g_mu);
    // n = 1 fails the next call of that operation; zero or less disarms it.
    st().monFaults[op].remaining = n > 0 ? n : 0;
    g->monFaults[op].err = err;
}
long monitorOpCalls(MonitorOp op) {
    if (op < 0 || op >= MON_OP_COUNT) return 0;
    Lock l(g_mu);
    return st().monCalls[op];
}
std::string rawMonitorName(jrawMonitorID id) {
    Lock l(g_mu);
    Monitor *m = monitorLocked(id);
    return m ? m->name : std::string();
}
// Asks without being counted as a monitor call, so it can be used from a hook or a replaced slot.
// The two mutexes are taken one after the other, not nested.
bool rawMonitorHeldByMe(jrawMonitorID id) {
    Monitor *m;
    {
        Lock l(g_mu);
        m = monitorLocked(id);
    }
    if (!m) return false;
    std::lock_guard<std::mutex> ml(m->mu);
    return m->count > 0 && m->owner == std::this_thread::get_id();
}
int rawMonitorCount() {
    Lock l(g_mu);
    int n = 0;
    for (auto &m : st().monitors)
        if (!m->destroyed) n++;
    return n;
}

void setPotentialCapabilities(const jvmtiCapabilities &caps) {
    Lock l(g_mu);
    // Affects later requests; capabilities already owned are kept.
    st().potential = caps;
}
jvmtiCapabilities ownedCapabilities() {
    Lock l(g_mu);
    return st().owned;
}
std::vector<jvmtiCapabilities> addCapabilitiesRequests() {
    Lock l(g_mu);
    return st().capRequests;
}
void setAddCapabilitiesResult(jvmtiError err) {
    Lock l(g_mu);
    st().addCapsResult = err;
}

// The reference points into the current State: it shows later SetEventCallbacks calls and is
// invalid after reset().
const jvmtiEventCallbacks &eventCallbacks() {
    Lock l(g_mu);
    return st().callbacks;
}
jint eventCallbacksSize() {
    Lock l(g_mu);
    return st().callbacksSize;
}
bool eventEnabled(jvmtiEvent ev) {
    if (ev < JVMTI_MIN_EVENT_TYPE_VAL || ev > JVMTI_MAX_EVENT_TYPE_VAL) return false;
    Lock l(g_mu);
    return st().enabled[ev - JVMTI_MIN_EVENT_TYPE_VAL];
}
void setPhase(jvmtiPhase phase) {
    Lock l(g_mu);
    st().phase = phase;
}
void fireVMStart() {
    jvmtiEventVMStart cb;
    {
        // The callback is copied out and called after the lock is gone, because it will use slots
        // that take g_mu. The phase is set first so that the callback already sees START.
        Lock l(g_mu);
        st().phase = JVMTI_PHASE_START;
        cb = g->enabled[JVMTI_EVENT_VM_START - JVMTI_MIN_EVENT_TYPE_VAL] ? g->callbacks.VMStart : nullptr;
    }
    if (cb) cb(&g_jvmtiEnv, &g_env);
}
void fireVMInit() {
    jvmtiEventVMInit cb;
    jthread thread;
    {
        Lock l(g_mu);
        st().phase = JVMTI_PHASE_LIVE;
        cb = g->enabled[JVMTI_EVENT_VM_INIT - JVMTI_MIN_EVENT_TYPE_VAL] ? g->callbacks.VMInit : nullptr;
        // A helper reference, so it does not show up in the count of live local references.
        thread = newRefLocked(newObjLocked(K_OBJECT, defineClassLocked("java/lang/Thread")), REF_HELPER);
    }
    if (cb) cb(&g_jvmtiEnv, &g_env, thread);
}
void fireVMDeath() {
    jvmtiEventVMDeath cb;
    {
        Lock l(g_mu);
        cb = st().enabled[JVMTI_EVENT_VM_DEATH - JVMTI_MIN_EVENT_TYPE_VAL] ? g->callbacks.VMDeath : nullptr;
    }
    if (cb) cb(&g_jvmtiEnv, &g_env);
    // DEAD is set after the callback, so functions limited to the live phase still work inside it.
    Lock l(g_mu);
    st().phase = JVMTI_PHASE_DEAD;
}
bool environmentDisposed() {
    Lock l(g_mu);
    return st().disposed;
}

void offerExtension(const char *id, jvmtiExtensionFunction fn, int paramCount) {
    Lock l(g_mu);
    // Entries are listed in the order offered, and offering an id twice lists it twice.
    st().extensions.push_back(Extension{id, fn, paramCount});
}
void setGetExtensionFunctionsResult(jvmtiError err) {
    Lock l(g_mu);
    st().extFnResult = err;
}
void offerExtensionEvent(const char *id, int paramCount) {
    Lock l(g_mu);
    st().extensionEvents.push_back(Extension{id, nullptr, paramCount});
}
void setGetExtensionEventsResult(jvmtiError err) {
    Lock l(g_mu);
    st().extEvResult = err;
}
jvmtiExtensionFunction noopExtension() { return noopExtensionFn; }

// Calling it again with the same name returns the same class and handle.
jclass defineClass(const char *internalName) {
    Lock l(g_mu);
    return static_cast<jclass>(defineClassLocked(internalName)->handle);
}
// May define an array class whose element type is known. A miss is a plain null with no pending
// exception, unlike the FindClass slot.
jclass findClass(const char *internalName) {
    Lock l(g_mu);
    Obj *c = findClassLocked(internalName);
    return c ? static_cast<jclass>(c->handle) : nullptr;
}
namespace {
// Needs g_mu. A null handle stops the test too, since it can only come from a mistake in the test
// itself.
Obj *helperDeref(jobject h, const char *what) {
    Ref *r = refLocked(h);
    if (!r) die("fakevm: %s given an invalid or null reference %p", what, static_cast<void *>(h));
    return r->obj;
}
Obj *helperClass(jclass c, const char *what) {
    Obj *o = helperDeref(c, what);
    if (o->kind != K_CLASS) die("fakevm: %s given a non-class", what);
    return o;
}
}  // namespace
std::string classSignature(jclass cls) {
    Lock l(g_mu);
    return signatureOf(helperClass(cls, "classSignature"));
}
void setSuperclass(jclass cls, jclass super) {
    Lock l(g_mu);
    // A null super cuts the link again. No check is made for loops, and a class must not become
    // its own ancestor, or the walks over super would not end.
    helperClass(cls, "setSuperclass")->super = super ? helperClass(super, "setSuperclass") : nullptr;
}
void failClassSignature(jclass cls, jvmtiError err) {
    Lock l(g_mu);
    helperClass(cls, "failClassSignature")->sigError = err;
}
jobject newObject(jclass cls) {
    Lock l(g_mu);
    return newRefLocked(newObjLocked(K_OBJECT, helperClass(cls, "newObject")), REF_HELPER);
}
jclass objectClass(jobject obj) {
    Lock l(g_mu);
    return static_cast<jclass>(helperDeref(obj, "objectClass")->cls->handle);
}
jstring newString(const char *utf) {
    if (!utf) die("fakevm: newString given a null pointer");
    Lock l(g_mu);
    return static_cast<jstring>(newRefLocked(newStringLocked(utf), REF_HELPER));
}
std::string stringValue(jstring s) {
    Lock l(g_mu);
    Obj *o = helperDeref(s, "stringValue");
    if (o->kind != K_STRING) die("fakevm: stringValue given a non-string");
    return o->text;
}
bool isString(jobject o) {
    Lock l(g_mu);
    Ref *r = refLocked(o);
    // Answers false for null or stale handles instead of stopping the test.
    return r && r->obj->kind == K_STRING;
}
jobjectArray newObjectArray(jclass elementClass, jsize length) {
    // Misuse by a test stops it at once, where the JNI slot would raise an exception in the agent
    // under test.
    if (length < 0) die("fakevm: newObjectArray given a negative length");
    Lock l(g_mu);
    Obj *a = newObjLocked(K_OBJ_ARRAY, arrayClassLocked(helperClass(elementClass, "newObjectArray")));
    a->elems.assign(static_cast<size_t>(length), nullptr);
    return static_cast<jobjectArray>(newRefLocked(a, REF_HELPER));
}
void setObjectArrayElement(jobjectArray a, jsize i, jobject value) {
    Lock l(g_mu);
    Obj *o = helperDeref(a, "setObjectArrayElement");
    if (o->kind != K_OBJ_ARRAY || i < 0 || static_cast<size_t>(i) >= o->elems.size())
        die("fakevm: setObjectArrayElement given a bad array or index");
    o->elems[static_cast<size_t>(i)] = value ? helperDeref(value, "setObjectArrayElement") : nullptr;
}
jobject objectArrayElement(jobjectArray a, jsize i) {
    Lock l(g_mu);
    Obj *o = helperDeref(a, "objectArrayElement");
    if (o->kind != K_OBJ_ARRAY || i < 0 || static_cast<size_t>(i) >= o->elems.size())
        die("fakevm: objectArrayElement given a bad array or index");
    // Each call makes another helper handle, so compare elements with IsSameObject and not by
    // handle.
    return newRefLocked(o->elems[static_cast<size_t>(i)], REF_HELPER);
}
jsize arrayLength(jarray a) {
    Lock l(g_mu);
    Obj *o = helperDeref(a, "arrayLength");
    if (o->kind != K_OBJ_ARRAY && o->kind != K_PRIM_ARRAY) die("fakevm: arrayLength given a non-array");
    return static_cast<jsize>(arrayLen(o));
}
jarray newPrimitiveArray(char typeChar, jsize length) {
    if (length < 0 || !isPrimChar(typeChar)) die("fakevm: newPrimitiveArray given a bad type or length");
    Lock l(g_mu);
    return static_cast<jarray>(newRefLocked(newPrimArrayLocked(typeChar, length), REF_HELPER));
}
std::vector<unsigned char> primitiveArrayBytes(jarray a) {
    Lock l(g_mu);
    Obj *o = helperDeref(a, "primitiveArrayBytes");
    if (o->kind != K_PRIM_ARRAY) die("fakevm: primitiveArrayBytes given a non-primitive array");
    return o->bytes;
}
// The size in bytes must stay the same: an open borrow copies back the size it started with.
void setPrimitiveArrayBytes(jarray a, const std::vector<unsigned char> &bytes) {
    Lock l(g_mu);
    Obj *o = helperDeref(a, "setPrimitiveArrayBytes");
    if (o->kind != K_PRIM_ARRAY || bytes.size() != o->bytes.size())
        die("fakevm: setPrimitiveArrayBytes given a bad array or size");
    o->bytes = bytes;
}
bool isValidObject(jobject o) {
    Lock l(g_mu);
    return refLocked(o) != nullptr;
}
long liveLocalRefs() {
    Lock l(g_mu);
    // A total over all threads of the epoch.
    return st().liveLocal;
}
long liveGlobalRefs() {
    Lock l(g_mu);
    return st().liveGlobal;
}
long refMisuses() {
    Lock l(g_mu);
    return st().refMisuses;
}
jint lastEnsureLocalCapacity() {
    Lock l(g_mu);
    return st().lastEnsure;
}
void setMaxLocalCapacity(jint most) {
    Lock l(g_mu);
    // Zero or less removes the limit.
    st().maxLocalCapacity = most;
}
long outstandingStringChars() {
    Lock l(g_mu);
    return static_cast<long>(st().borrowedChars.size());
}
long outstandingArrayElements() {
    Lock l(g_mu);
    return static_cast<long>(st().borrowedElems.size());
}

namespace {
jmethodID addMethodLocked(jclass cls, const char *name, const char *sig, bool isStatic, StaticMethodImplR impl) {
    Obj *c = helperClass(cls, "addMethod");
    // Duplicates are not checked: with the same name, signature and kind, lookup finds the one
    // added first.
    st().methods.emplace_back(new Method{c, name, sig, isStatic, std::move(impl)});
    Method *m = g->methods.back().get();
    g->methodSet.insert(m);
    c->methods.push_back(m);
    return reinterpret_cast<jmethodID>(m);
}
Method *helperMethod(jmethodID id, const char *what) {
    Method *m = methodLocked(id);
    if (!m) die("fakevm: %s given an invalid method id", what);
    return m;
}
}  // namespace
jmethodID addStaticMethod(jclass cls, const char *name, const char *sig, StaticMethodImpl impl) {
    // Adapts a body without a result to the common form by returning a zero value. The body is
    // captured by value, so the caller's copy may go away, and an empty one is skipped.
    StaticMethodImplR wrapped = [impl](JNIEnv *e, jclass c, const jvalue *a) {
        if (impl) impl(e, c, a);
        jvalue z;
        std::memset(&z, 0, sizeof z);
        return z;
    };
    Lock l(g_mu);
    return addMethodLocked(cls, name, sig, true, std::move(wrapped));
}
jmethodID addStaticMethodReturning(jclass cls, const char *name, const char *sig, StaticMethodImplR impl) {
    Lock l(g_mu);
    return addMethodLocked(cls, name, sig, true, std::move(impl));
}
jmethodID addMethod(jclass cls, const char *name, const char *sig) {
    Lock l(g_mu);
    // An instance method has no body: GetMethodID finds it, but the static call slots refuse its
    // id.
    return addMethodLocked(cls, name, sig, false, nullptr);
}
std::vector<jmethodID> classMethods(jclass cls) {
    Lock l(g_mu);
    std::vector<jmethodID> out;
    for (Method *m : helperClass(cls, "classMethods")->methods)
        if (!m->isStatic) out.push_back(reinterpret_cast<jmethodID>(m));
    return out;
}
std::string methodName(jmethodID m) {
    Lock l(g_mu);
    return helperMethod(m, "methodName")->name;
}
std::string methodSignature(jmethodID m) {
    Lock l(g_mu);
    return helperMethod(m, "methodSignature")->sig;
}
jclass methodClass(jmethodID m) {
    Lock l(g_mu);
    return static_cast<jclass>(helperMethod(m, "methodClass")->cls->handle);
}
bool isValidMethod(jmethodID m) {
    Lock l(g_mu);
    return methodLocked(m) != nullptr;
}

void throwNew(const char *classInternalName, const char *message) {
    Lock l(g_mu);
    throwLocked(classInternalName, message);
}
bool exceptionPending() { return ts().pending != nullptr; }
std::string pendingExceptionClass() {
    Lock l(g_mu);
    Obj *ex = ts().pending;
    return ex ? ex->cls->name : std::string();
}
std::string pendingExceptionMessage() {
    Lock l(g_mu);
    Obj *ex = ts().pending;
    // Gives the same result for no exception and for one without a message; exceptionPending()
    // tells them apart.
    return ex ? ex->text : std::string();
}
void clearException() { ts().pending = nullptr; }
void failJniCallAt(const char *slot, long n, const char *exClass) {
    Lock l(g_mu);
    if (n <= 0) {
        st().jniFaults.erase(slot);
        return;
    }
    // Replaces a fault already armed for this slot; n = 1 fails the next call.
    st().jniFaults[slot] = Fault{n, exClass ? exClass : "java/lang/OutOfMemoryError"};
}
long jniCalls(const char *slot) {
    Lock l(g_mu);
    auto it = st().jniCalls.find(slot);
    // Looks up without adding an entry, so a slot that was not called simply answers 0.
    return it == g->jniCalls.end() ? 0 : it->second;
}
long jvmtiCalls(const char *slot) {
    Lock l(g_mu);
    auto it = st().jvmtiCalls.find(slot);
    return it == g->jvmtiCalls.end() ? 0 : it->second;
}
long jniCallsWithPendingException() {
    Lock l(g_mu);
    return st().pendingCalls;
}
// Lets a function put into the table from outside be counted like the built-in ones. It takes
// g_mu, so it cannot be called from a Locked function.
void countJvmtiCall(const char *slot) {
    Lock l(g_mu);
    jvmtiCountLocked(slot);
}
void countJniCall(const char *slot) {
    Lock l(g_mu);
    countJniLocked(slot);
}
// Together with countJniCall() this does for a replaced slot what jniEnter() does for the built-in
// ones. Count first: an exception raised by the fault would otherwise be reported as pending
// before the call.
bool consumeJniFault(const char *slot) {
    Lock l(g_mu);
    return consumeFaultLocked(slot);
}

}  // namespace fakevm
