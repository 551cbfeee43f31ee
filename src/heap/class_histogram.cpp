// Class histogram: tag every loaded class with its line number, walk the heap
// once adding each object to its class's line by tag, then print the lines.
#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"

#include <climits>
#include <cstdint>
#include <pthread.h>

namespace {

// Tags live in the one JVMTI environment, so a call that re-tags the classes
// must not overlap the walk of another call. The lock is taken before the
// class list: every class that an earlier call tagged was then loaded before
// this call's list was taken, so it is in the list and re-tagged here (a
// list taken before another call's tagging could miss a class that the other
// call tags with a position inside this call's tables). The tables
// themselves are per call.
pthread_mutex_t tagAndWalkLock = PTHREAD_MUTEX_INITIALIZER;

template <typename T> T *classTable(jint entries) { return lv_alloc_table<T>(entries, "class histogram", "classes"); }

}  // namespace

jvmtiIterationControl JNICALL updateClassTotals(jlong classTag, jlong size, jlong *, void *userData) {
    HistogramTables *tables = static_cast<HistogramTables *>(userData);
    tables->heapTotal += size;
    // Tag 0 is a class outside this call's list (loaded after it, or never
    // tagged); it has no line. Tags outside the tables are never an index.
    // One unsigned comparison covers both ends: tag 0 and negative tags wrap
    // to beyond every line.
    uint64_t line = static_cast<uint64_t>(classTag) - 1;
    if (line < static_cast<uint64_t>(tables->classCount)) {
        tables->classSizes[line] += size;
        tables->classCounts[line] += 1;
    }
    return JVMTI_ITERATION_CONTINUE;
}

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_classhistogram_ClassHistogramProvider_getClassHistogram(
    JNIEnv *jni, jclass) {
    jstring result = nullptr;
    jint count = 0;
    jint lineCount = 0;
    jclass *classes = nullptr;
    char **classNameArray = nullptr;
    char **classHistLineArray = nullptr;
    char *signature = nullptr;
    char *generic = nullptr;
    char *text = nullptr;
    bool locked = false;
    HistogramTables tables = {0, 0, nullptr, nullptr};
    jvmtiError rc;

    pthread_mutex_lock(&tagAndWalkLock);
    locked = true;
    rc = pti->GetLoadedClasses(&count, &classes);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("cannot GetLoadedClasses: rc = %d", rc);
        count = 0;
        goto cleanup;
    }
    ensureLocalRefRoom(jni, count, LV_LOADED_CLASS_REF_MARGIN);

    classNameArray = classTable<char *>(count);
    if (classNameArray == nullptr) goto cleanup;
    tables.classSizes = classTable<jlong>(count);
    if (tables.classSizes == nullptr) goto cleanup;
    tables.classCounts = classTable<jlong>(count);
    if (tables.classCounts == nullptr) goto cleanup;
    // count + 1 cannot overflow: the tables above would not have fitted.
    lineCount = count + 1;
    classHistLineArray = classTable<char *>(lineCount);
    if (classHistLineArray == nullptr) goto cleanup;
    tables.classCount = count;

    for (jint k = 0; k < count; k++) {
        rc = pti->SetTag(classes[k], static_cast<jlong>(k) + 1);
        if (rc != JVMTI_ERROR_NONE) {
            lv_log("cannot setTags on classes: rc = %d", rc);
            goto cleanup;
        }
        rc = pti->GetClassSignature(classes[k], &signature, &generic);
        if (rc != JVMTI_ERROR_NONE) {
            lv_log("cannot get class signatures: rc = %d", rc);
            goto cleanup;
        }
        classNameArray[k] = dupJavaStr(signature);  // passes the copy through force2Native
        lv_dealloc(&signature);
        lv_dealloc(&generic);
        if (classNameArray[k] == nullptr) goto cleanup;
    }

    rc = pti->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, updateClassTotals, &tables);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("problem iterating over heap, error %d\n", rc);
        goto cleanup;
    }
    pthread_mutex_unlock(&tagAndWalkLock);
    locked = false;

    classHistLineArray[0] = lv_format_line(LV_HEAP_TOTAL_FORMAT, static_cast<long long>(tables.heapTotal));
    if (classHistLineArray[0] == nullptr) goto cleanup;
    for (jint k = 0; k < count; k++) {
        // Formatted whole whatever the signature's length.
        classHistLineArray[k + 1] =
            lv_format_line(LV_CLASS_LINE_FORMAT, classNameArray[k], static_cast<long long>(tables.classSizes[k]),
                           static_cast<long long>(tables.classCounts[k]));
        if (classHistLineArray[k + 1] == nullptr) goto cleanup;
    }

    text = join_strings(classHistLineArray, lineCount);
    result = reportToJavaString(jni, text);

cleanup:
    if (locked) pthread_mutex_unlock(&tagAndWalkLock);
    lv_dealloc(&signature);
    lv_dealloc(&generic);
    lv_dealloc(&classes);
    lv_dealloc(&tables.classCounts);
    lv_dealloc(&tables.classSizes);
    lv_dealloc(&text);
    dealloc_report_lines(classNameArray, count);
    lv_dealloc(&classNameArray);
    dealloc_report_lines(classHistLineArray, lineCount);
    lv_dealloc(&classHistLineArray);
    return result;
}
