// getThreads: one "@#"-separated record per live thread (name, priority,
// state, daemon flag, owned monitors and, when asked, the contended monitor).
#include <climits>
#include <cstdio>
#include <cstring>

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "threads/threads.h"

namespace {

void deleteLocal(JNIEnv *jni, jobject ref) {
    if (ref != nullptr) jni->DeleteLocalRef(ref);
}

}  // namespace

jint threadLineBytes(size_t name, size_t state, size_t owned, size_t contended) {
    // Each step keeps the sum within INT_MAX, so nothing can wrap.
    size_t room = static_cast<size_t>(INT_MAX) - LV_THREAD_RECORD_FIXED_BYTES;
    const size_t parts[] = {name, state, owned, contended};
    size_t total = 0;
    for (size_t part : parts) {
        if (part > room - total) return -1;
        total += part;
    }
    return static_cast<jint>(total + LV_THREAD_RECORD_FIXED_BYTES);
}

namespace {

// Local references a thread's line makes besides the ones JVMTI hands out in
// bulk: thread group, context class loader, a class, the contended object.
const jint kThreadRefMargin = 32;

// What one thread's line borrows; every pointer starts null and
// releaseThreadParts gives back whatever is left.
struct ThreadParts {
    jvmtiThreadInfo info;
    jobject *owned;
    char *ownedList;
    char *contendedSignature;
    char *contendedCopy;
    char *nameCopy;
};

void releaseThreadParts(JNIEnv *jni, ThreadParts *parts) {
    lv_dealloc(&parts->info.name);
    deleteLocal(jni, parts->info.thread_group);
    deleteLocal(jni, parts->info.context_class_loader);
    lv_dealloc(&parts->owned);
    lv_dealloc(&parts->ownedList);
    lv_dealloc(&parts->contendedSignature);
    lv_dealloc(&parts->contendedCopy);
    lv_dealloc(&parts->nameCopy);
}

// False, after writing the error unless the VM is going away, when `err`
// is not JVMTI_ERROR_NONE.
bool answered(jvmtiError err, const char *call) {
    if (err == JVMTI_ERROR_NONE) return true;
    if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("%s returned an error %d", call, err);
    return false;
}

// The signature of the monitor `thread` waits to enter, copied into
// parts->contendedCopy (left null when there is none). False when the report
// must end.
bool contendedMonitor(JNIEnv *jni, jthread thread, ThreadParts *parts) {
    if (deadPhase.load()) return false;
    jobject contended = nullptr;
    jvmtiError err = pti->GetCurrentContendedMonitor(thread, &contended);
    if (err == JVMTI_ERROR_NONE && contended != nullptr) {
        jclass cls = jni->GetObjectClass(contended);
        if (ExceptionCheck(jni) || cls == nullptr) return false;
        if (deadPhase.load()) return false;
        // Unchecked on purpose: without a signature the thread is simply
        // shown contending for nothing.
        pti->GetClassSignature(cls, &parts->contendedSignature, nullptr);
        jni->DeleteLocalRef(cls);
        jni->DeleteLocalRef(contended);
    } else if (err != JVMTI_ERROR_THREAD_NOT_ALIVE && !answered(err, "GetCurrentContendedMonitor")) {
        return false;
    }
    if (parts->contendedSignature != nullptr) {
        parts->contendedCopy = reportField(parts->contendedSignature);
        if (parts->contendedCopy == nullptr) return false;
    }
    return true;
}

// The record of one thread in a new block of agent memory, or null when the
// report must end (the cause written unless the VM is going away). Gives
// back all it borrowed, and deletes the references of the thread's
// information, whatever happens.
char *threadLine(JNIEnv *jni, jthread thread, jint threadCount, bool withContended) {
    char *line = nullptr;
    ThreadParts parts;
    memset(&parts, 0, sizeof parts);
    jint state = 0;
    jint ownedCount = 0;
    const char *stateText = nullptr;
    const char *ownedText = "";
    jint bytes = 0;
    jvmtiError err;

    if (deadPhase.load() || !answered(pti->GetThreadInfo(thread, &parts.info), "GetThreadInfo")) goto cleanup;
    if (deadPhase.load() || !answered(pti->GetThreadState(thread, &state), "GetThreadState")) goto cleanup;
    stateText = threadStateText(state);

    if (deadPhase.load()) goto cleanup;
    err = pti->GetOwnedMonitorInfo(thread, &ownedCount, &parts.owned);
    if (err == JVMTI_ERROR_NONE) {
        if (ownedCount > 0) {
            ensureLocalRefRoom(jni, static_cast<jlong>(threadCount) + ownedCount, kThreadRefMargin);
            parts.ownedList = get_monitor_details(jni, ownedCount, parts.owned);
        }
        lv_dealloc(&parts.owned);
        // A monitor whose class cannot be named costs this thread its list,
        // not the report.
        if (parts.ownedList == nullptr)
            ownedCount = 0;
        else
            ownedText = parts.ownedList;
        if (withContended && !contendedMonitor(jni, thread, &parts)) goto cleanup;
    } else if (err == JVMTI_ERROR_THREAD_NOT_ALIVE) {
        // Ended since GetAllThreads: still listed, owning nothing.
        ownedCount = 0;
    } else {
        answered(err, "GetOwnedMonitorInfo");
        goto cleanup;
    }

    parts.nameCopy = reportField(parts.info.name);
    if (parts.nameCopy == nullptr) goto cleanup;
    bytes = threadLineBytes(strlen(parts.nameCopy), strlen(stateText), strlen(ownedText),
                            parts.contendedCopy != nullptr ? strlen(parts.contendedCopy) : 0);
    if (bytes < 0) {
        lv_log("OutOfMem : getThreads cannot hold the line of thread %s.", parts.nameCopy);
        goto cleanup;
    }
    line = static_cast<char *>(lv_alloc(bytes));
    if (line == nullptr) goto cleanup;
    snprintf(line, static_cast<size_t>(bytes), LV_THREAD_RECORD_FORMAT, parts.nameCopy,
             static_cast<int>(parts.info.priority), stateText, parts.info.is_daemon ? 1 : 0,
             static_cast<int>(ownedCount), ownedText, parts.contendedCopy != nullptr ? parts.contendedCopy : "");

cleanup:
    releaseThreadParts(jni, &parts);
    return line;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getThreads(
    JNIEnv *jni, jobject, jboolean withContended) {
    if (deadPhase.load()) return nullptr;

    jstring result = nullptr;
    jint threadCount = 0;
    jthread *threads = nullptr;
    char **lines = nullptr;
    char *joined = nullptr;

    if (!answered(pti->GetAllThreads(&threadCount, &threads), "GetAllThreads") || threadCount <= 0) goto cleanup;
    ensureLocalRefRoom(jni, threadCount, kThreadRefMargin);
    lines = lv_alloc_table<char *>(threadCount, "getThreads", "threads");
    if (lines == nullptr) goto cleanup;

    for (jint i = 0; i < threadCount; i++) {
        lines[i] = threadLine(jni, threads[i], threadCount, withContended);
        if (lines[i] == nullptr) goto cleanup;
        deleteLocal(jni, threads[i]);
    }
    joined = join_strings(lines, threadCount);
    result = reportToJavaString(jni, joined);

cleanup:
    lv_dealloc(&threads);
    dealloc_report_lines(lines, threadCount);
    lv_dealloc(&lines);
    lv_dealloc(&joined);
    return result;
}
