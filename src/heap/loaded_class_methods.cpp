// The loaded-class method walk of the method lists (see loaded_class_methods.h).
#include "heap/loaded_class_methods.h"

#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"

#include <climits>

namespace {

// Adds the words of every method of `cls`. A class whose methods cannot be
// listed adds nothing; false when the walk must end.
bool addClassMethods(jclass cls, MethodWordAdder addMethod, MethodWordList *list) {
    jint methodCount = 0;
    jmethodID *methods = nullptr;
    bool going = true;
    if (pti->GetClassMethods(cls, &methodCount, &methods) != JVMTI_ERROR_NONE) {
        return true;  // nothing was handed out
    }
    for (jint m = 0; going && m < methodCount; m++) going = addMethod(methods[m], list);
    lv_dealloc(&methods);
    return going;
}

}  // namespace

bool appendMethodWord(MethodWordList *list, void *word) {
    if (list->used == list->capacity) {
        if (list->capacity > INT_MAX - LV_POINTER_LIST_STEP) return false;
        if (lv_realloc_ptr_array(&list->entries, list->capacity, list->capacity + LV_POINTER_LIST_STEP) == nullptr)
            return false;
        list->capacity += LV_POINTER_LIST_STEP;
    }
    list->entries[list->used++] = word;
    return true;
}

bool listLoadedClassMethods(JNIEnv *jni, jint perClass, const char *who, MethodWordAdder addMethod,
                            MethodWordList *list) {
    bool walked = false;
    jint classCount = 0;
    jclass *classes = nullptr;
    jvmtiError rc;

    if (deadPhase.load()) goto cleanup;
    rc = pti->GetLoadedClasses(&classCount, &classes);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("cannot GetLoadedClasses: rc = %d", rc);
        goto cleanup;
    }
    // Each class's reference is deleted once its class is done; until then
    // all of them are live.
    ensureLocalRefRoom(jni, classCount, LV_LOADED_CLASS_REF_MARGIN);
    // No class, no block: lv_alloc_array gives null for a count of 0. The
    // table fitting one allocation, classCount * perClass fits a jint.
    list->entries = static_cast<void **>(
        lv_alloc_array(classCount, static_cast<size_t>(perClass) * sizeof(void *), who, "classes"));
    if (list->entries == nullptr && classCount > 0) goto cleanup;
    list->capacity = list->entries == nullptr ? 0 : classCount * perClass;

    for (jint k = 0; k < classCount; k++) {
        if (deadPhase.load() || !addClassMethods(classes[k], addMethod, list)) goto cleanup;
        jni->DeleteLocalRef(classes[k]);
    }
    walked = true;

cleanup:
    if (!walked) {
        lv_dealloc(&list->entries);
        list->used = 0;
        list->capacity = 0;
    }
    lv_dealloc(&classes);
    return walked;
}
