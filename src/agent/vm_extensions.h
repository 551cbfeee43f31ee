// The VM extension interface: the fifteen extension functions the agent can
// use, their identifiers and the slot table the agent fills from the VM's
// GetExtensionFunctions list. It is the one contract between the agent and
// whatever provides the extensions (a vendor VM, or the stand-in VM of the
// tests); it needs nothing but the JDK headers.
#ifndef LUMIVANE_VM_EXTENSIONS_H
#define LUMIVANE_VM_EXTENSIONS_H

#include <jni.h>
#include <jvmti.h>

// ---------------------------------------------------------------------------
// Function types. The VM lists each as a jvmtiExtensionFunction; the agent
// calls it through its exact type.
typedef jvmtiError(JNICALL *lvTraceSubscriberFn)(jvmtiEnv *env, void *buffer, jlong length, void *userData);
typedef void(JNICALL *lvTraceAlarmFn)(jvmtiEnv *env, void *subscriptionId, void *userData);
typedef jvmtiError(JNICALL *lvVerboseGCAlarmFn)(void *a, void *b, void *c);

typedef jvmtiError(JNICALL *lvSetVmRaskFn)(jvmtiEnv *, jint on);
typedef jvmtiError(JNICALL *lvSetVmRaskDumpFn)(jvmtiEnv *, void **descriptor);
typedef jvmtiError(JNICALL *lvSetVmTraceFn)(jvmtiEnv *, const char *option);
typedef jvmtiError(JNICALL *lvRegisterTraceSubscriberFn)(jvmtiEnv *, const char *description,
                                                         lvTraceSubscriberFn subscriber, lvTraceAlarmFn alarm,
                                                         void *userData, void **subscriptionId);
typedef jvmtiError(JNICALL *lvDeregisterTraceSubscriberFn)(jvmtiEnv *, void *subscriptionId, void *alarmOrNull);
typedef jvmtiError(JNICALL *lvGetTraceMetadataFn)(jvmtiEnv *, void **block, jint *length);
typedef jvmtiError(JNICALL *lvGetMethodAndClassNamesFn)(jvmtiEnv *, void **methodPointers, jint count,
                                                        void *nameRecords, jbyte *nameBuffer, jint *nameBufferLength);
typedef jvmtiError(JNICALL *lvFlushTraceDataFn)(jvmtiEnv *);
typedef jvmtiError(JNICALL *lvSetVmDumpFn)(jvmtiEnv *, const char *option);
typedef jvmtiError(JNICALL *lvQueryVmDumpFn)(jvmtiEnv *, jint size, char *buffer, jint *needed);
typedef jvmtiError(JNICALL *lvResetVmDumpFn)(jvmtiEnv *);
typedef jvmtiError(JNICALL *lvGetZ7methodFn)(jvmtiEnv *, jmethodID method, void **vmMethod);
typedef jvmtiError(JNICALL *lvGetMemoryCategoriesFn)(jvmtiEnv *, jint version, jint capacity, void *buffer,
                                                     jint *written, jint *total);
typedef jvmtiError(JNICALL *lvRegisterVerboseGCSubscriberFn)(jvmtiEnv *, const char *description,
                                                             lvTraceSubscriberFn subscriber, lvVerboseGCAlarmFn alarm,
                                                             void *userData, void **handle);
typedef jvmtiError(JNICALL *lvDeregisterVerboseGCSubscriberFn)(jvmtiEnv *, void *handle, void *unused);

// ---------------------------------------------------------------------------
// Identifiers, in the order of the slot table.
#define LV_EXT_SET_VM_RASK "com.velmor.SetVmRask"
#define LV_EXT_SET_VM_RASK_DUMP "com.velmor.SetVmRaskDump"
#define LV_EXT_SET_VM_TRACE "com.velmor.SetVmTrace"
#define LV_EXT_REGISTER_TRACE_SUBSCRIBER "com.velmor.RegisterTraceSubscriber"
#define LV_EXT_DEREGISTER_TRACE_SUBSCRIBER "com.velmor.DeregisterTraceSubscriber"
#define LV_EXT_GET_TRACE_METADATA "com.velmor.GetTraceMetadata"
#define LV_EXT_GET_METHOD_AND_CLASS_NAMES "com.velmor.GetMethodAndClassNames"
#define LV_EXT_FLUSH_TRACE_DATA "com.velmor.FlushTraceData"
#define LV_EXT_SET_VM_DUMP "com.velmor.SetVmDump"
#define LV_EXT_QUERY_VM_DUMP "com.velmor.QueryVmDump"
#define LV_EXT_RESET_VM_DUMP "com.velmor.ResetVmDump"
#define LV_EXT_GET_Z7METHOD "com.velmor.GetZ7method"
#define LV_EXT_GET_MEMORY_CATEGORIES "com.velmor.GetMemoryCategories"
#define LV_EXT_REGISTER_VERBOSE_GC_SUBSCRIBER "com.velmor.RegisterVerboseGCSubscriber"
#define LV_EXT_DEREGISTER_VERBOSE_GC_SUBSCRIBER "com.velmor.DeregisterVerboseGCSubscriber"

// ---------------------------------------------------------------------------
// The agent's slots (agent/extensions.cpp). Each is null while the VM lacks
// the function; every caller tests its slot first.
extern lvSetVmRaskFn setVMLockMonitor;
extern lvSetVmRaskDumpFn dumpVMLockMonitor;
extern lvSetVmTraceFn setTraceOption;
extern lvRegisterTraceSubscriberFn jvmtiRegisterTraceSubscriber;
extern lvDeregisterTraceSubscriberFn jvmtiDeregisterTraceSubscriber;
extern lvGetTraceMetadataFn jvmtiGetTraceMetadata;
extern lvGetMethodAndClassNamesFn jvmtiGetMethodAndClassNames;
extern lvFlushTraceDataFn jvmtiFlushTraceData;
extern lvSetVmDumpFn jvmtiSetVmDump;
extern lvQueryVmDumpFn jvmtiQueryVmDump;
extern lvResetVmDumpFn jvmtiResetVmDump;
extern lvGetZ7methodFn getZ7method;
extern lvGetMemoryCategoriesFn jvmtiGetMemoryCategories;
extern lvRegisterVerboseGCSubscriberFn verboseGCsubscribe;
extern lvDeregisterVerboseGCSubscriberFn verboseGCunsubscribe;

// One identifier and the slot it fills.
struct ExtensionSlot {
    const char *id;
    void **slot;
};
enum { LV_EXTENSION_COUNT = 15 };
extern const ExtensionSlot extensionSlotTable[LV_EXTENSION_COUNT];

#endif
