// Native methods of MemoryCounterDataProvider: the VM's native memory
// categories (com.velmor.GetMemoryCategories) as "memcounterinfo" lines.
#include "process/process.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "agent/vm_extensions.h"

#include <cstdint>

extern "C" {

// Reports the VM's memory categories to Java as one text, available only where the VM offers the
// category extension. The extension is called twice, first for the number of categories and then
// to fill a table of that size. Each record then becomes a line, and the joined lines become the
// Java string. A failed query or allocation along the way leads to a null result.
JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_isSupported(JNIEnv *,
                                                                                                           jobject) {
    return jvmtiGetMemoryCategories != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_getMemoryCounters(
    JNIEnv *jni, jobject) {
    // The locals are all declared up here because a goto may not jump over an initialisation in
    // C++.
    const int kVersion = 1;
    lvGetMemoryCategoriesFn getCategories = jvmtiGetMemoryCategories;
    MemoryCategoryRecord *records = nullptr;
    char **lines = nullptr;
    char *text = nullptr;
    jstring result = nullptr;
    jint capacity = 0;
    jint total = 0;
    jint written = 0;
    jint lineCount = 0;
    jvmtiError err = JVMTI_ERROR_NONE;

    if (deadPhase.load()) return nullptr;
    if (getCategories == nullptr) goto cleanup;

    // No room and no table are passed, so this call can only deliver the total.
    err = getCategories(pti, kVersion, 0, nullptr, nullptr, &total);
    if (err != JVMTI_ERROR_NONE) {
        lv_log("Problem querying memory categories for total: %d", err);
        goto cleanup;
    }
    if (total < 1) goto cleanup;
    capacity = total;
    records = lv_alloc_table<MemoryCategoryRecord>(capacity, "getMemoryCounters", "categories");
    // The phase is tested again since the VM may have begun to shut down after the first test.
    if (records == nullptr || deadPhase.load()) goto cleanup;

    err = getCategories(pti, kVersion, capacity, records, &written, &total);
    if (err != JVMTI_ERROR_NONE) {
        lv_log("Problem querying memory categories for data: %d", err);
        goto cleanup;
    }
    // The total is passed again, so growth between the calls shows: room for 40 with 42 now
    // present is given up, not reported in part.
    if (written < total) {
        lv_log("Not enough categories read. Expected %d, got %d", total, written);
        goto cleanup;
    }
    // More written than there was room for cannot be listed faithfully.
    if (written > capacity) goto cleanup;

    lines = lv_alloc_table<char *>(written, "getMemoryCounters", "categories");
    if (lines == nullptr) goto cleanup;
    for (lineCount = 0; lineCount < written; lineCount++) {
        lines[lineCount] = memoryCounterLine(records, written, lineCount);
        if (lines[lineCount] == nullptr) goto cleanup;
    }
    text = join_strings(lines, written);
    result = reportToJavaString(jni, text);

cleanup:
    // The lines go before the array that holds them.
    dealloc_report_lines(lines, lineCount);
    lv_dealloc(&lines);
    lv_dealloc(&records);
    lv_dealloc(&text);
    return result;
}

}  // extern "C"
