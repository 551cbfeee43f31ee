// Method dictionary: the VM method pointers of every method of every loaded
// class, as one "%p," text.
#include "heap/heap.h"

#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "agent/vm_extensions.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The growing list of VM method pointers; entries are the VM's, not ours.
struct PointerList {
    void **entries;
    jint used;
    jint capacity;
};

// Appends `pointer`, growing the list by LV_POINTER_LIST_STEP when full.
bool appendPointer(PointerList *list, void *pointer) {
    if (list->used == list->capacity) {
        if (lv_realloc_ptr_array(&list->entries, list->capacity, list->capacity + LV_POINTER_LIST_STEP) == nullptr)
            return false;
        list->capacity += LV_POINTER_LIST_STEP;
    }
    list->entries[list->used++] = pointer;
    return true;
}

// Adds the VM method pointer of each method of `cls` that GetZ7method names.
// A class whose methods cannot be listed adds nothing; false when the walk
// must end (a dying VM, no memory).
bool addClassMethods(jclass cls, PointerList *list) {
    jint methodCount = 0;
    jmethodID *methods = nullptr;
    bool going = true;
    if (pti->GetClassMethods(cls, &methodCount, &methods) != JVMTI_ERROR_NONE) {
        return true;  // nothing was handed out
    }
    for (jint m = 0; going && m < methodCount; m++) {
        void *vmMethod = nullptr;
        if (deadPhase.load())
            going = false;
        else if (getZ7method(pti, methods[m], &vmMethod) == JVMTI_ERROR_NONE)
            going = appendPointer(list, vmMethod);
    }
    lv_dealloc(&methods);
    return going;
}

// The "%p," text of the list, in agent memory; null when no memory.
char *pointerText(const PointerList *list) {
    if (list->used > (INT_MAX - 1) / LV_POINTER_TEXT_ENTRY) {
        lv_log("OutOfMem : getAllRunningClassPointers cannot print %d pointers.", list->used);
        return nullptr;
    }
    char *text = static_cast<char *>(lv_alloc(list->used * LV_POINTER_TEXT_ENTRY + 1));
    if (text == nullptr) return nullptr;
    char *end = text;
    for (jint i = 0; i < list->used; i++) {
        char entry[LV_POINTER_TEXT_ENTRY + 1];
        int n = snprintf(entry, sizeof(entry), "%p,", list->entries[i]);
        if (n < 0 || n > LV_POINTER_TEXT_ENTRY) {
            lv_dealloc(&text);
            return nullptr;
        }
        memcpy(end, entry, static_cast<size_t>(n));
        end += n;
    }
    *end = '\0';
    return text;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getAllRunningClassPointers(
    JNIEnv *jni, jclass) {
    jstring result = nullptr;
    jint classCount = 0;
    jclass *classes = nullptr;
    PointerList list = {nullptr, 0, 0};
    char *text = nullptr;
    jvmtiError rc;

    if (deadPhase.load()) return nullptr;
    if (getZ7method == nullptr) goto cleanup;

    rc = pti->GetLoadedClasses(&classCount, &classes);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("cannot GetLoadedClasses: rc = %d", rc);
        goto cleanup;
    }
    // Each class's reference is deleted once its class is done; until then
    // all of them are live.
    ensureLocalRefRoom(jni, classCount, LV_LOADED_CLASS_REF_MARGIN);

    // LV_POINTERS_PER_CLASS entries per class to begin with.
    list.entries = static_cast<void **>(
        lv_alloc_array(classCount, LV_POINTERS_PER_CLASS * sizeof(void *), "getAllRunningClassPointers", "classes"));
    if (list.entries == nullptr) goto cleanup;
    list.capacity = classCount * LV_POINTERS_PER_CLASS;

    for (jint k = 0; k < classCount; k++) {
        if (deadPhase.load() || !addClassMethods(classes[k], &list)) goto cleanup;
        jni->DeleteLocalRef(classes[k]);
    }
    if (list.used == 0) goto cleanup;
    text = pointerText(&list);
    result = reportToJavaString(jni, text);

cleanup:
    lv_dealloc(&list.entries);
    lv_dealloc(&text);
    lv_dealloc(&classes);
    return result;
}
