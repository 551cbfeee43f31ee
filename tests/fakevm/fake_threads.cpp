// Scripted threads: GetAllThreads and the per-thread queries answer from the
// script, each call handing out fresh local references.
#include "fake_threads.h"

#include <cstring>
#include <map>
#include <mutex>

#include "fakevm.h"

namespace fakevm {
namespace {

// The script and the call log, reset by assignment on install.
struct ThreadsData {
    // Entries are addressed by position through handedOut, so replacing this list must also clear
    // that map, as setThreads() does.
    std::vector<FakeThread> threads;
    jvmtiError allThreadsError = JVMTI_ERROR_NONE;
    std::function<void(const char *)> hook;
    std::vector<std::string> log;
    // Thread reference -> script index. Every reference is a fresh handle
    // (the core never reuses one), so entries of earlier calls stay right
    // and concurrent reports each keep theirs.
    std::map<jobject, int> handedOut;
    jclass threadClass = nullptr;
    jclass groupClass = nullptr;
    jclass loaderClass = nullptr;
};

struct State {
    std::recursive_mutex lock;
    // Kept apart from the core's slots below because installThreads() overwrites it whole. Losing
    // those pointers while the wrappers are still in the tables would leave the wrappers nothing
    // to call.
    ThreadsData data;
    // The core's slots this fake wraps; kept across installs.
    jvmtiError(JNICALL *coreGetClassSignature)(jvmtiEnv *, jclass, char **, char **) = nullptr;
    jclass(JNICALL *coreGetObjectClass)(JNIEnv *, jobject) = nullptr;
};

State &state() {
    static State s;
    return s;
}

// Logs the slot and runs the hook outside the lock, so a hook may use the VM.
void enter(const char *slot, bool jvmti = true) {
    std::function<void(const char *)> hook;
    {
        State &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        // Logging comes before any argument check, so calls that end in an error are in the log as
        // well.
        s.data.log.push_back(slot);
        // The copy lets the hook run after the guard is gone, and stays intact if the hook
        // installs another one.
        hook = s.data.hook;
    }
    // The two wrapped core slots pass false, so this fake adds no count of its own for them.
    if (jvmti) countJvmtiCall(slot);
    if (hook) hook(slot);
}

jclass classNamed(const char *internalName) {
    // Reuses a class that already exists under this name and defines one only when the lookup
    // finds nothing.
    jclass c = findClass(internalName);
    return c != nullptr ? c : defineClass(internalName);
}

// A fresh JNI local reference to a new object of `cls`, as JVMTI makes them
// for the objects it returns.
jobject localObject(jclass cls) { return jni()->NewLocalRef(newObject(cls)); }

// Script entry of a handed-out thread reference, or null.
const FakeThread *scripted(jthread thread) {
    // Takes no lock itself: callers must hold it, and may use the returned pointer only while they
    // do, since setThreads() replaces the vector it points into.
    State &s = state();
    if (thread == nullptr || !isValidObject(thread)) return nullptr;
    // The lookup is by handle value, not by object identity. Another reference to the same thread
    // object is not found, and the calling slot then answers JVMTI_ERROR_INVALID_THREAD.
    auto it = s.data.handedOut.find(thread);
    if (it == s.data.handedOut.end()) return nullptr;
    return &s.data.threads[static_cast<size_t>(it->second)];
}

jvmtiError JNICALL getAllThreads(jvmtiEnv *, jint *count, jthread **threads) {
    // Runs before the lock is taken, here and in the other slots, so a hook that changes the
    // script affects the answer of this very call.
    enter("GetAllThreads");
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (count == nullptr || threads == nullptr) return JVMTI_ERROR_NULL_POINTER;
    if (s.data.allThreadsError != JVMTI_ERROR_NONE) return s.data.allThreadsError;
    jint n = static_cast<jint>(s.data.threads.size());
    jthread *array = nullptr;
    // With no threads scripted nothing is allocated: the caller gets count 0 and a null array.
    if (n > 0) {
        // The array comes from vmAllocate and passes to the caller, while the fake keeps only the
        // handles.
        array = reinterpret_cast<jthread *>(vmAllocate(static_cast<jlong>(n) * sizeof(jthread)));
        if (array == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
        for (jint i = 0; i < n; i++) {
            array[i] = localObject(s.data.threadClass);
            // Several handles can map to one entry: after two calls with 2 threads scripted the
            // map holds 4 handles, two for index 0 and two for index 1.
            s.data.handedOut[array[i]] = i;
        }
    }
    *count = n;
    *threads = array;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL getThreadInfo(jvmtiEnv *, jthread thread, jvmtiThreadInfo *info) {
    enter("GetThreadInfo");
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const FakeThread *t = scripted(thread);
    // The thread is checked before the output pointer and the forced error, so an unknown handle
    // answers JVMTI_ERROR_INVALID_THREAD whatever the script says. The other per-thread queries
    // keep this order.
    if (t == nullptr) return JVMTI_ERROR_INVALID_THREAD;
    if (info == nullptr) return JVMTI_ERROR_NULL_POINTER;
    if (t->infoError != JVMTI_ERROR_NONE) return t->infoError;
    char *name = nullptr;
    if (!t->nullName) {
        // One byte more than the text for the terminator, so "main" takes 5 bytes. An empty name
        // still gets a 1-byte block, unlike nullName, which allocates nothing.
        name = reinterpret_cast<char *>(vmAllocate(static_cast<jlong>(t->name.size()) + 1));
        if (name == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
        memcpy(name, t->name.c_str(), t->name.size() + 1);
    }
    // The structure is filled only once nothing can fail any more, so each error return leaves it
    // untouched.
    info->name = name;
    info->priority = t->priority;
    info->is_daemon = t->daemon;
    // A new object is made on every call, so two threads never report the same group object. Only
    // the class of the group, and likewise of the loader, can be compared.
    info->thread_group = t->nullGroup ? nullptr : localObject(s.data.groupClass);
    info->context_class_loader = t->nullLoader ? nullptr : localObject(s.data.loaderClass);
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL getThreadState(jvmtiEnv *, jthread thread, jint *stateWord) {
    enter("GetThreadState");
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const FakeThread *t = scripted(thread);
    if (t == nullptr) return JVMTI_ERROR_INVALID_THREAD;
    if (stateWord == nullptr) return JVMTI_ERROR_NULL_POINTER;
    // A forced error returns before the state word is written, so the caller's variable keeps its
    // old value.
    if (t->stateError != JVMTI_ERROR_NONE) return t->stateError;
    *stateWord = t->state;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL getOwnedMonitorInfo(jvmtiEnv *, jthread thread, jint *count, jobject **monitors) {
    enter("GetOwnedMonitorInfo");
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const FakeThread *t = scripted(thread);
    if (t == nullptr) return JVMTI_ERROR_INVALID_THREAD;
    if (count == nullptr || monitors == nullptr) return JVMTI_ERROR_NULL_POINTER;
    if (t->ownedError != JVMTI_ERROR_NONE) return t->ownedError;
    jint n = static_cast<jint>(t->owned.size());
    jobject *array = nullptr;
    if (n > 0) {
        array = reinterpret_cast<jobject *>(vmAllocate(static_cast<jlong>(n) * sizeof(jobject)));
        if (array == nullptr) return JVMTI_ERROR_OUT_OF_MEMORY;
        // Each entry becomes its own object, so listing a class twice gives two distinct monitors
        // of that class. The count reported below may differ: 2 owned with reportedOwnedCount 5
        // answers 5 over an array of 2.
        for (jint i = 0; i < n; i++) array[i] = localObject(t->owned[static_cast<size_t>(i)]);
    }
    *count = t->reportedOwnedCount >= 0 ? t->reportedOwnedCount : n;
    *monitors = array;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL getCurrentContendedMonitor(jvmtiEnv *, jthread thread, jobject *monitor) {
    enter("GetCurrentContendedMonitor");
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const FakeThread *t = scripted(thread);
    if (t == nullptr) return JVMTI_ERROR_INVALID_THREAD;
    if (monitor == nullptr) return JVMTI_ERROR_NULL_POINTER;
    // The error is tested before the monitor, so a thread scripted with both answers only the
    // error. Without one, an uncontended thread succeeds with a null monitor.
    if (t->contendedError != JVMTI_ERROR_NONE) return t->contendedError;
    *monitor = t->contended != nullptr ? localObject(t->contended) : nullptr;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL loggedGetClassSignature(jvmtiEnv *e, jclass cls, char **signature, char **generic) {
    enter("GetClassSignature", false);
    // The saved pointer is read without the lock. It is set before the wrapper goes into the
    // table, so a call arriving through the table finds it filled.
    return state().coreGetClassSignature(e, cls, signature, generic);
}

jclass JNICALL loggedGetObjectClass(JNIEnv *e, jobject obj) {
    enter("GetObjectClass", false);
    return state().coreGetObjectClass(e, obj);
}

}  // namespace

void installThreads() {
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Also drops the handles, log, hook and forced errors of the previous test. The classes are
    // looked up again right after, because this assignment nulls them.
    s.data = ThreadsData{};
    s.data.threadClass = classNamed("java/lang/Thread");
    s.data.groupClass = classNamed("java/lang/ThreadGroup");
    s.data.loaderClass = classNamed("java/lang/ClassLoader");
    jvmtiInterface_1_ *t = jvmtiTable();
    t->GetAllThreads = getAllThreads;
    t->GetThreadInfo = getThreadInfo;
    t->GetThreadState = getThreadState;
    t->GetOwnedMonitorInfo = getOwnedMonitorInfo;
    t->GetCurrentContendedMonitor = getCurrentContendedMonitor;
    // After a reset the tables hold the core's slots again; wrap those.
    if (t->GetClassSignature != loggedGetClassSignature) {
        // The check above matters when install runs twice without a reset: saving the wrapper as
        // the core's slot would make it call itself without end.
        s.coreGetClassSignature = t->GetClassSignature;
        t->GetClassSignature = loggedGetClassSignature;
    }
    JNINativeInterface_ *j = jniTable();
    if (j->GetObjectClass != loggedGetObjectClass) {
        s.coreGetObjectClass = j->GetObjectClass;
        j->GetObjectClass = loggedGetObjectClass;
    }
}

void setThreads(const std::vector<FakeThread> &threads) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.data.threads = threads;
    // Old indexes could point past a shorter list or at a different thread, so references handed
    // out earlier become invalid threads from here on.
    s.data.handedOut.clear();
}

void setAllThreadsError(jvmtiError err) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.data.allThreadsError = err;
}

void setThreadCallHook(const std::function<void(const char *slot)> &hook) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.data.hook = hook;
}

std::vector<std::string> threadCallLog() {
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.data.log;
}

}  // namespace fakevm
