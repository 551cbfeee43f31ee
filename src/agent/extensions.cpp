// Vendor extension functions: one slot per identifier, filled from the VM's list.
#include "agent/extension_binding.h"
#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"

#include <cstring>

// Resolves the VM's JVMTI extension functions by identifier and keeps their addresses in global,
// typed function pointers. extensionSlotTable ties each identifier to the address of its pointer,
// so clearing and matching loop over the table instead of naming slots. bindExtensionFunctions
// empties the slots, then takes the VM's list entry by entry, matching first and freeing
// afterwards. Extension events pass through the same release helper but are bound to nothing. Both
// queries go through pti, which must be set beforehand.
lvSetVmRaskFn setVMLockMonitor = nullptr;
lvSetVmRaskDumpFn dumpVMLockMonitor = nullptr;
lvSetVmTraceFn setTraceOption = nullptr;
lvRegisterTraceSubscriberFn jvmtiRegisterTraceSubscriber = nullptr;
lvDeregisterTraceSubscriberFn jvmtiDeregisterTraceSubscriber = nullptr;
lvGetTraceMetadataFn jvmtiGetTraceMetadata = nullptr;
lvGetMethodAndClassNamesFn jvmtiGetMethodAndClassNames = nullptr;
lvFlushTraceDataFn jvmtiFlushTraceData = nullptr;
lvSetVmDumpFn jvmtiSetVmDump = nullptr;
lvQueryVmDumpFn jvmtiQueryVmDump = nullptr;
lvResetVmDumpFn jvmtiResetVmDump = nullptr;
lvGetZ7methodFn getZ7method = nullptr;
lvGetMemoryCategoriesFn jvmtiGetMemoryCategories = nullptr;
lvRegisterVerboseGCSubscriberFn verboseGCsubscribe = nullptr;
lvDeregisterVerboseGCSubscriberFn verboseGCunsubscribe = nullptr;

#define LV_SLOT(id, slot)                                                                                              \
    { id, reinterpret_cast<void **>(&slot) }
// The bound is fixed: dropping an entry without lowering LV_EXTENSION_COUNT would leave a null id
// and slot at the end, which the loops below dereference.
const ExtensionSlot extensionSlotTable[LV_EXTENSION_COUNT] = {
    LV_SLOT(LV_EXT_SET_VM_RASK, setVMLockMonitor),
    LV_SLOT(LV_EXT_SET_VM_RASK_DUMP, dumpVMLockMonitor),
    LV_SLOT(LV_EXT_SET_VM_TRACE, setTraceOption),
    LV_SLOT(LV_EXT_REGISTER_TRACE_SUBSCRIBER, jvmtiRegisterTraceSubscriber),
    LV_SLOT(LV_EXT_DEREGISTER_TRACE_SUBSCRIBER, jvmtiDeregisterTraceSubscriber),
    LV_SLOT(LV_EXT_GET_TRACE_METADATA, jvmtiGetTraceMetadata),
    LV_SLOT(LV_EXT_GET_METHOD_AND_CLASS_NAMES, jvmtiGetMethodAndClassNames),
    LV_SLOT(LV_EXT_FLUSH_TRACE_DATA, jvmtiFlushTraceData),
    LV_SLOT(LV_EXT_SET_VM_DUMP, jvmtiSetVmDump),
    LV_SLOT(LV_EXT_QUERY_VM_DUMP, jvmtiQueryVmDump),
    LV_SLOT(LV_EXT_RESET_VM_DUMP, jvmtiResetVmDump),
    LV_SLOT(LV_EXT_GET_Z7METHOD, getZ7method),
    LV_SLOT(LV_EXT_GET_MEMORY_CATEGORIES, jvmtiGetMemoryCategories),
    LV_SLOT(LV_EXT_REGISTER_VERBOSE_GC_SUBSCRIBER, verboseGCsubscribe),
    LV_SLOT(LV_EXT_DEREGISTER_VERBOSE_GC_SUBSCRIBER, verboseGCunsubscribe),
};
#undef LV_SLOT

void clearExtensionSlots() {
    for (const ExtensionSlot &s : extensionSlotTable) *s.slot = nullptr;
}

// Stores `fn` in the slot of `id`, if the agent uses that identifier.
static void matchExtension(const char *id, jvmtiExtensionFunction fn) {
    if (id == nullptr) return;
    for (const ExtensionSlot &s : extensionSlotTable) {
        // Copies the pointer's bytes, since the slot is typed void * and not as a function. The
        // search does not stop at a match, and if the VM lists an identifier twice, the later
        // entry wins.
        if (strcmp(id, s.id) == 0) memcpy(s.slot, &fn, sizeof(void *));
    }
}

// Gives back the blocks of one entry of an extension list that functions and
// events share: its identifier, description and parameters with their names.
static void releaseExtensionEntry(char **id, char **description, jvmtiParamInfo **params, jint paramCount) {
    // The names hang off the params array, so they go back before the array itself does.
    for (jint p = 0; *params != nullptr && p < paramCount; p++) lv_dealloc(&(*params)[p].name);
    lv_dealloc(id);
    lv_dealloc(description);
    lv_dealloc(params);
}

void bindExtensionFunctions() {
    jint count = 0;
    jvmtiExtensionFunctionInfo *list = nullptr;
    jvmtiError rc = pti->GetExtensionFunctions(&count, &list);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("GetExtensionFunctions: rc = %d", rc);
        // With an empty list the code below still runs, so a failed query leaves every slot null
        // rather than holding an earlier binding.
        count = 0;
        list = nullptr;
    }
    clearExtensionSlots();
    for (jint i = 0; list != nullptr && i < count; i++) {
        jvmtiExtensionFunctionInfo &e = list[i];
        // Matching reads e.id, so it must come before the release.
        matchExtension(e.id, e.func);
        releaseExtensionEntry(&e.id, &e.short_description, &e.params, e.param_count);
        // Only function entries carry an error list; event entries have none, so the shared helper
        // leaves it out.
        lv_dealloc(&e.errors);
    }
    lv_dealloc(&list);
}

jvmtiError releaseExtensionEvents() {
    jint count = 0;
    jvmtiExtensionEventInfo *list = nullptr;
    jvmtiError rc = pti->GetExtensionEvents(&count, &list);
    if (rc != JVMTI_ERROR_NONE) return rc;
    for (jint i = 0; list != nullptr && i < count; i++) {
        jvmtiExtensionEventInfo &e = list[i];
        releaseExtensionEntry(&e.id, &e.short_description, &e.params, e.param_count);
    }
    lv_dealloc(&list);
    return rc;
}
