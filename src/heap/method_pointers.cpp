// Method dictionary: the VM method pointers of every method of every loaded
// class, as one "%p," text.
#include "heap/heap.h"
#include "heap/loaded_class_methods.h"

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

// A method's word is the VM method pointer GetZ7method gives for it; a method
// it does not name adds nothing. False when the VM is dying or no memory.
bool addVmMethod(jmethodID method, MethodWordList *list) {
    void *vmMethod = nullptr;
    if (deadPhase.load()) return false;
    if (getZ7method(pti, method, &vmMethod) != JVMTI_ERROR_NONE) return true;
    return appendMethodWord(list, vmMethod);
}

// The "%p," text of the list, in agent memory; null when no memory.
char *pointerText(const MethodWordList *list) {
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

// Contract: a new string of the VM method pointer of every method of every
// class GetLoadedClasses lists that GetZ7method names, each as "%p,", in
// class order and within a class in the order GetClassMethods gives (a class
// whose methods cannot be listed adds none). Null when the VM has no
// GetZ7method, no method yields a pointer, the VM is dying (on entry or
// during the walk), GetLoadedClasses fails (message "cannot
// GetLoadedClasses: rc = N"), memory runs out (lv_alloc's message) or the
// string cannot be made. The caller owns the string's local reference;
// every block this call takes is given back before it returns.
extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getAllRunningClassPointers(
    JNIEnv *jni, jclass) {
    jstring result = nullptr;
    MethodWordList list = {nullptr, 0, 0};
    char *text = nullptr;

    if (getZ7method == nullptr) goto cleanup;
    if (!listLoadedClassMethods(jni, LV_POINTERS_PER_CLASS, "getAllRunningClassPointers", addVmMethod, &list))
        goto cleanup;
    if (list.used == 0) goto cleanup;
    text = pointerText(&list);
    result = reportToJavaString(jni, text);

cleanup:
    lv_dealloc(&list.entries);
    lv_dealloc(&text);
    return result;
}
