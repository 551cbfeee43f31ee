// Owned-monitor list of one thread: "<class signature>@#" per monitor, each
// signature written as a report field.
#include <climits>
#include <cstdio>
#include <cstring>

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "threads/threads.h"

char *get_monitor_details(JNIEnv *jni, jint count, jobject *monitors) {
    if (deadPhase.load()) return nullptr;

    char *result = nullptr;
    char **entries = nullptr;
    char *signature = nullptr;
    char *signatureCopy = nullptr;

    entries = lv_alloc_table<char *>(count, "get_monitor_details", "monitors");
    if (entries == nullptr) goto cleanup;

    for (jint i = 0; i < count; i++) {
        jclass cls = jni->GetObjectClass(monitors[i]);
        if (ExceptionCheck(jni) || cls == nullptr || deadPhase.load()) goto cleanup;
        jvmtiError err = pti->GetClassSignature(cls, &signature, nullptr);
        // The class reference is ours alone; dropping it keeps a thread that
        // owns many monitors within the frame's local capacity.
        jni->DeleteLocalRef(cls);
        if (err != JVMTI_ERROR_NONE || signature == nullptr) {
            if (err != JVMTI_ERROR_WRONG_PHASE) lv_log("GetClassSignature returned an error %d", err);
            goto cleanup;
        }
        signatureCopy = reportField(signature);
        if (signatureCopy == nullptr) goto cleanup;
        size_t bytes = strlen(signatureCopy) + 3;
        entries[i] = static_cast<char *>(lv_alloc(static_cast<jint>(bytes)));
        if (entries[i] == nullptr) goto cleanup;
        snprintf(entries[i], bytes, "%s@#", signatureCopy);
        jni->DeleteLocalRef(monitors[i]);
        lv_dealloc(&signature);
        lv_dealloc(&signatureCopy);
    }
    result = join_strings(entries, count);

cleanup:
    dealloc_report_lines(entries, count);
    lv_dealloc(&entries);
    lv_dealloc(&signature);
    lv_dealloc(&signatureCopy);
    return result;
}
