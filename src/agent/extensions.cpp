// Vendor extension functions: one slot per identifier, filled from the VM's list.
#include "agent/extension_binding.h"
#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/vm_extensions.h"

#include <cstring>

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

#define LV_SLOT(id, slot) {id, reinterpret_cast<void **>(&slot)}
const ExtensionSlot extensionSlotTable[15] = {
    LV_SLOT("com.velmor.SetVmRask", setVMLockMonitor),
    LV_SLOT("com.velmor.SetVmRaskDump", dumpVMLockMonitor),
    LV_SLOT("com.velmor.SetVmTrace", setTraceOption),
    LV_SLOT("com.velmor.RegisterTraceSubscriber", jvmtiRegisterTraceSubscriber),
    LV_SLOT("com.velmor.DeregisterTraceSubscriber", jvmtiDeregisterTraceSubscriber),
    LV_SLOT("com.velmor.GetTraceMetadata", jvmtiGetTraceMetadata),
    LV_SLOT("com.velmor.GetMethodAndClassNames", jvmtiGetMethodAndClassNames),
    LV_SLOT("com.velmor.FlushTraceData", jvmtiFlushTraceData),
    LV_SLOT("com.velmor.SetVmDump", jvmtiSetVmDump),
    LV_SLOT("com.velmor.QueryVmDump", jvmtiQueryVmDump),
    LV_SLOT("com.velmor.ResetVmDump", jvmtiResetVmDump),
    LV_SLOT("com.velmor.GetZ7method", getZ7method),
    LV_SLOT("com.velmor.GetMemoryCategories", jvmtiGetMemoryCategories),
    LV_SLOT("com.velmor.RegisterVerboseGCSubscriber", verboseGCsubscribe),
    LV_SLOT("com.velmor.DeregisterVerboseGCSubscriber", verboseGCunsubscribe),
};
#undef LV_SLOT

void clearExtensionSlots() {
    for (const ExtensionSlot &s : extensionSlotTable) *s.slot = nullptr;
}

// Stores `fn` in the slot of `id`, if the agent uses that identifier.
static void matchExtension(const char *id, jvmtiExtensionFunction fn) {
    if (id == nullptr) return;
    for (const ExtensionSlot &s : extensionSlotTable) {
        if (strcmp(id, s.id) == 0) memcpy(s.slot, &fn, sizeof(void *));
    }
}

void bindExtensionFunctions() {
    jint count = 0;
    jvmtiExtensionFunctionInfo *list = nullptr;
    jvmtiError rc = pti->GetExtensionFunctions(&count, &list);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("GetExtensionFunctions: rc = %d", rc);
        count = 0;
        list = nullptr;
    }
    clearExtensionSlots();
    for (jint i = 0; list != nullptr && i < count; i++) {
        jvmtiExtensionFunctionInfo &e = list[i];
        matchExtension(e.id, e.func);
        for (jint p = 0; e.params != nullptr && p < e.param_count; p++) lv_dealloc(&e.params[p].name);
        lv_dealloc(&e.id);
        lv_dealloc(&e.short_description);
        lv_dealloc(&e.params);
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
        for (jint p = 0; e.params != nullptr && p < e.param_count; p++) lv_dealloc(&e.params[p].name);
        lv_dealloc(&e.id);
        lv_dealloc(&e.short_description);
        lv_dealloc(&e.params);
    }
    lv_dealloc(&list);
    return rc;
}
