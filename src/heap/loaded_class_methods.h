// The walk that both method lists share: every method of every class the VM
// has loaded, each turned into one word of a growing list (a jmethodID, or
// the VM's own method pointer).
#ifndef LUMIVANE_HEAP_LOADED_CLASS_METHODS_H
#define LUMIVANE_HEAP_LOADED_CLASS_METHODS_H

#include <jni.h>
#include <jvmti.h>

// The growing list of method words; the block is agent memory, the words
// are the VM's, never ours to free.
struct MethodWordList {
    void **entries;
    jint used;
    jint capacity;
};

// Appends `word`, growing the list by LV_POINTER_LIST_STEP entries when it
// is full. False when no memory (or no jint counts the grown list): the list
// is then unchanged and still owns its block.
bool appendMethodWord(MethodWordList *list, void *word);

// What a walk does with one method: appends its word (or nothing) to the
// list; false ends the walk (a dying VM, no memory).
typedef bool (*MethodWordAdder)(jmethodID method, MethodWordList *list);

// Contract: fills the empty `list` with addMethod's words for every method
// of every class GetLoadedClasses lists, in class order and within a class in
// the order GetClassMethods gives; a class whose methods cannot be listed
// adds none. The list starts with room for `perClass` (1 or more) words per
// class, refused with a message naming `who`, and grows as it fills. Room for
// every class's local reference and LV_LOADED_CLASS_REF_MARGIN more is
// declared first; each reference is deleted once its class is done. True
// when every class was walked: the caller owns list->entries (null when no
// class is loaded) and gives it back with lv_dealloc. False when the VM is
// dying (on entry or between classes), GetLoadedClasses fails (message
// "cannot GetLoadedClasses: rc = N"), memory runs out (lv_alloc's message) or
// addMethod ends the walk: the list is then empty and holds no block. Every
// other block the walk takes is given back before it returns.
bool listLoadedClassMethods(JNIEnv *jni, jint perClass, const char *who, MethodWordAdder addMethod,
                            MethodWordList *list);

#endif
