// Agent core: globals, VM extension slots, memory/text helpers and logging.
// Every subsystem includes this header; it is the only shared state of the
// library besides the trace pool (trace/trace.h).
#ifndef LUMIVANE_AGENT_H
#define LUMIVANE_AGENT_H

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------------------
// Logging: one whole line "lumivane: <message>\n" written with a single
// write(2) on fd 2, so lines from concurrent threads never interleave.
// The format is the message without prefix and without the final newline.
void lv_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Agent globals (zero at load).
extern jvmtiEnv *pti;                 // the agent's JVMTI environment
extern JNIEnv *env;                   // JNI env of the launching thread; launch only
extern char *agentOptions;            // own copy of the options text, never null after start-up
extern std::atomic<int> deadPhase;    // 1 once the VM is dying or the library unloads
extern int countDroppedBuffers;       // options asked for trace-buffer counting
extern std::atomic<int> firstConnectionMade;
extern uint32_t buffersDroppedBeforeFirstConnection;
extern uint32_t buffersDropped;       // moved only with the trace monitor held
extern uint32_t buffersNotDropped;    // moved only with the trace monitor held

// ---------------------------------------------------------------------------
// VM extension functions. Each slot is null when the VM lacks the function;
// every caller tests its slot first. The VM registers them as
// jvmtiExtensionFunction; they are called through their exact types.
typedef jvmtiError(JNICALL *lvTraceSubscriberFn)(jvmtiEnv *env, void *buffer, jlong length, void *userData);
typedef void(JNICALL *lvTraceAlarmFn)(jvmtiEnv *env, void *subscriptionId, void *userData);
typedef jvmtiError(JNICALL *lvVerboseGCAlarmFn)(void *a, void *b, void *c);

typedef jvmtiError(JNICALL *lvSetVmRaskFn)(jvmtiEnv *, jint on);
typedef jvmtiError(JNICALL *lvSetVmRaskDumpFn)(jvmtiEnv *, void **descriptor);
typedef jvmtiError(JNICALL *lvSetVmTraceFn)(jvmtiEnv *, const char *option);
typedef jvmtiError(JNICALL *lvRegisterTraceSubscriberFn)(jvmtiEnv *, const char *description,
                                                        lvTraceSubscriberFn subscriber,
                                                        lvTraceAlarmFn alarm, void *userData,
                                                        void **subscriptionId);
typedef jvmtiError(JNICALL *lvDeregisterTraceSubscriberFn)(jvmtiEnv *, void *subscriptionId,
                                                          void *alarmOrNull);
typedef jvmtiError(JNICALL *lvGetTraceMetadataFn)(jvmtiEnv *, void **block, jint *length);
typedef jvmtiError(JNICALL *lvGetMethodAndClassNamesFn)(jvmtiEnv *, void **methodPointers, jint count,
                                                       void *nameRecords, jbyte *nameBuffer,
                                                       jint *nameBufferLength);
typedef jvmtiError(JNICALL *lvFlushTraceDataFn)(jvmtiEnv *);
typedef jvmtiError(JNICALL *lvSetVmDumpFn)(jvmtiEnv *, const char *option);
typedef jvmtiError(JNICALL *lvQueryVmDumpFn)(jvmtiEnv *, jint size, char *buffer, jint *needed);
typedef jvmtiError(JNICALL *lvResetVmDumpFn)(jvmtiEnv *);
typedef jvmtiError(JNICALL *lvGetZ7methodFn)(jvmtiEnv *, jmethodID method, void **vmMethod);
typedef jvmtiError(JNICALL *lvGetMemoryCategoriesFn)(jvmtiEnv *, jint version, jint capacity,
                                                    void *buffer, jint *written, jint *total);
typedef jvmtiError(JNICALL *lvRegisterVerboseGCSubscriberFn)(jvmtiEnv *, const char *description,
                                                            lvTraceSubscriberFn subscriber,
                                                            lvVerboseGCAlarmFn alarm, void *userData,
                                                            void **handle);
typedef jvmtiError(JNICALL *lvDeregisterVerboseGCSubscriberFn)(jvmtiEnv *, void *handle, void *unused);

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

// The fifteen identifiers, in the order of extensionSlotTable.
struct ExtensionSlot {
    const char *id;
    void **slot;
};
extern const ExtensionSlot extensionSlotTable[15];
// Sets every slot to null (start-up, before matching; also used by tests).
void clearExtensionSlots();
// Fills the slots from GetExtensionFunctions and gives every block of its
// list back to the VM (agent/extensions.cpp).
void bindExtensionFunctions();
// Asks for the extension events only to give their list back; returns the
// GetExtensionEvents answer.
jvmtiError releaseExtensionEvents();

// ---------------------------------------------------------------------------
// Memory and text helpers (every block through JVMTI Allocate on pti).

// Zero-filled block of `count` bytes, or null (message written unless count is 0).
void *lv_alloc(jint count);
// Gives back *block when non-null; sets it to null on success. Accepts a
// pointer to any pointer variable.
void lv_dealloc_raw(void **block);
template <typename T> inline void lv_dealloc(T **block) { lv_dealloc_raw(reinterpret_cast<void **>(block)); }
// Grows *table from `current` to `wanted` entries. On failure returns null and
// leaves *table untouched (still owning all its entries).
void **lv_realloc_ptr_array(void ***table, jint current, jint wanted);
// Copy of `text` in agent memory ("NULL" for null); null if no memory.
char *dupJavaStr(const char *text);
// One new text of the non-null entries concatenated; null if no memory.
char *join_strings(char **lines, jint count);
// Gives back the first `count` entries of `lines` (not the table itself).
void dealloc_report_lines(char **lines, jint count);
// 1 (after describing and clearing it) when an exception is pending, else 0.
int ExceptionCheck(JNIEnv *jni);
void force2Native(char *text);
void native2Java(char *text);

// Formats into a report line of agent memory, however long the result;
// returns null when no memory (and writes nothing else).
char *lv_format_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Start-up (agent/startup.cpp) and launch (agent/launch.cpp).
jint agentStart(JavaVM *vm, char *options, void *reserved, jint mode);
jint launchMBean(const char *options);
void clearLaunchState();
void printTraceBufferStatistics();
// Returns every global of the agent core to its load-time value (tests only).
void resetAgentGlobalsForTest();
// Gives back the blocks start-up keeps for the rest of the run (the options
// copy) while the VM that handed them out is still the same (tests only).
void releaseStartupBlocksForTest();
// JVMTI event callbacks registered by start-up (agent/entry_points.cpp).
void JNICALL cbVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);
void JNICALL cbVMDeath(jvmtiEnv *jvmti, JNIEnv *jni);
// Keeps the library loaded for the rest of the process (agent/library_pin.cpp);
// false when the loader could not be asked (the stand-in VM's executable).
bool pinLibrary();

#endif
