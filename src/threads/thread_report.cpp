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

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getThreads(
    JNIEnv *jni, jobject, jboolean withContended) {
    if (deadPhase.load()) return nullptr;

    jstring result = nullptr;
    jvmtiError err;
    jint threadCount = 0;
    jthread *threads = nullptr;
    char **lines = nullptr;
    char *joined = nullptr;
    jvmtiThreadInfo info;
    memset(&info, 0, sizeof info);
    char *nameCopy = nullptr;
    jobject *owned = nullptr;
    char *ownedList = nullptr;
    char *contendedSignature = nullptr;
    char *contendedCopy = nullptr;

    err = pti->GetAllThreads(&threadCount, &threads);
    if (err != JVMTI_ERROR_NONE) {
        if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("GetAllThreads returned an error %d", err);
        goto cleanup;
    }
    if (threadCount <= 0) goto cleanup;
    ensureLocalRefRoom(jni, threadCount);
    if (threadCount > INT_MAX / static_cast<jint>(sizeof(char *))) {
        lv_log("OutOfMem : getThreads cannot hold %d threads.", threadCount);
        goto cleanup;
    }
    lines = static_cast<char **>(lv_alloc(static_cast<jint>(threadCount * sizeof(char *))));
    if (lines == nullptr) goto cleanup;

    for (jint i = 0; i < threadCount; i++) {
        jthread thread = threads[i];
        memset(&info, 0, sizeof info);

        if (deadPhase.load()) goto cleanup;
        err = pti->GetThreadInfo(thread, &info);
        if (err != JVMTI_ERROR_NONE) {
            if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("GetThreadInfo returned an error %d", err);
            goto cleanup;
        }

        if (deadPhase.load()) goto cleanup;
        jint state = 0;
        err = pti->GetThreadState(thread, &state);
        if (err != JVMTI_ERROR_NONE) {
            if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("GetThreadState returned an error %d", err);
            goto cleanup;
        }
        const char *stateText = threadStateText(state);

        const char *ownedText = "";
        const char *contendedText = "";
        jint ownedCount = 0;

        if (deadPhase.load()) goto cleanup;
        err = pti->GetOwnedMonitorInfo(thread, &ownedCount, &owned);
        if (err == JVMTI_ERROR_NONE) {
            if (ownedCount > 0) {
                ensureLocalRefRoom(jni, static_cast<jlong>(threadCount) + ownedCount);
                ownedList = get_monitor_details(jni, ownedCount, owned);
            }
            lv_dealloc(&owned);
            // A monitor whose class cannot be named costs this thread its
            // list, not the report.
            if (ownedList == nullptr) ownedCount = 0;
            else ownedText = ownedList;

            if (withContended) {
                if (deadPhase.load()) goto cleanup;
                jobject contended = nullptr;
                err = pti->GetCurrentContendedMonitor(thread, &contended);
                if (err == JVMTI_ERROR_NONE && contended != nullptr) {
                    jclass cls = jni->GetObjectClass(contended);
                    if (ExceptionCheck(jni) || cls == nullptr) goto cleanup;
                    if (deadPhase.load()) goto cleanup;
                    // Unchecked on purpose: without a signature the thread is
                    // simply shown contending for nothing.
                    pti->GetClassSignature(cls, &contendedSignature, nullptr);
                    jni->DeleteLocalRef(cls);
                    jni->DeleteLocalRef(contended);
                } else if (err != JVMTI_ERROR_NONE && err != JVMTI_ERROR_THREAD_NOT_ALIVE) {
                    if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("GetCurrentContendedMonitor returned an error %d", err);
                    goto cleanup;
                }
                if (contendedSignature != nullptr) {
                    contendedCopy = dupJavaStr(contendedSignature);
                    if (contendedCopy == nullptr) goto cleanup;
                    contendedText = contendedCopy;
                }
            }
        } else if (err == JVMTI_ERROR_THREAD_NOT_ALIVE) {
            // Ended since GetAllThreads: still listed, owning nothing.
            ownedCount = 0;
            lv_dealloc(&owned);
        } else {
            if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("GetOwnedMonitorInfo returned an error %d", err);
            goto cleanup;
        }

        nameCopy = dupJavaStr(info.name);
        if (nameCopy == nullptr) goto cleanup;
        jint bytes = threadLineBytes(strlen(nameCopy), strlen(stateText), strlen(ownedText), strlen(contendedText));
        if (bytes < 0) {
            lv_log("OutOfMem : getThreads cannot hold the line of thread %s.", nameCopy);
            goto cleanup;
        }
        lines[i] = static_cast<char *>(lv_alloc(bytes));
        if (lines[i] == nullptr) goto cleanup;
        snprintf(lines[i], static_cast<size_t>(bytes), LV_THREAD_RECORD_FORMAT, nameCopy, static_cast<int>(info.priority), stateText,
                 info.is_daemon ? 1 : 0, static_cast<int>(ownedCount), ownedText, contendedText);

        lv_dealloc(&ownedList);
        lv_dealloc(&contendedSignature);
        lv_dealloc(&contendedCopy);
        lv_dealloc(&info.name);
        lv_dealloc(&nameCopy);
        deleteLocal(jni, thread);
        deleteLocal(jni, info.thread_group);
        deleteLocal(jni, info.context_class_loader);
        info.thread_group = nullptr;
        info.context_class_loader = nullptr;
    }

    joined = join_strings(lines, threadCount);
    if (joined != nullptr) {
        native2Java(joined);
        result = jni->NewStringUTF(joined);
        if (ExceptionCheck(jni)) {
            deleteLocal(jni, result);
            result = nullptr;
        }
    }

cleanup:
    lv_dealloc(&info.name);
    lv_dealloc(&nameCopy);
    lv_dealloc(&owned);
    lv_dealloc(&ownedList);
    lv_dealloc(&contendedSignature);
    lv_dealloc(&contendedCopy);
    lv_dealloc(&threads);
    dealloc_report_lines(lines, threadCount);
    lv_dealloc(&lines);
    lv_dealloc(&joined);
    return result;
}
