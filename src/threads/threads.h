// Threads and dumps: the thread report (every live thread with its state and
// monitors, as one "@#"-separated text) and the VM's dump settings, passed
// through the vendor dump extensions.
#ifndef LUMIVANE_THREADS_H
#define LUMIVANE_THREADS_H

#include <jni.h>
#include <jvmti.h>

#include <cstddef>

// ---------------------------------------------------------------------------
// Thread report (thread_report.cpp, monitor_details.cpp, thread_state.cpp).

// Record layout of one thread: name, priority, state text, daemon flag,
// owned-monitor count, the owned-monitor list (one "<signature>@#" per
// monitor) and the contended monitor's signature (or nothing). The name and
// the signatures go in as reportField writes them.
#define LV_THREAD_RECORD_FORMAT "%s@#%d@#%s@#%d@#%d@#%s%s@#"
// Bytes of a line beyond its four texts: six separators, three decimals and
// the terminator.
#define LV_THREAD_RECORD_FIXED_BYTES 103

// Text of a JVMTI thread state word: the bits are tested in a fixed order and
// the last one set wins (WAITING is tested before its three refinements).
// A word with none of the thirteen bits set reads "NEW": JVMTI gives 0 to a
// thread that has not started, which java.lang.Thread calls NEW.
const char *threadStateText(jint state);

// Owned-monitor list "<signature>@#..." for `count` monitor objects as
// GetOwnedMonitorInfo returned them; deletes each monitor's local reference
// once its entry is made. A new block of agent memory, or null on any failure.
char *get_monitor_details(JNIEnv *jni, jint count, jobject *monitors);

// A thread name or class signature as a field of the report: a copy of
// `text` ("NULL" for null) with a backslash before each "@#" inside it, so
// no field holds a record separator; a text without "@#" is copied unchanged.
// A new block of agent memory, owned by the caller; null if no memory.
char *reportField(const char *text);

// Bytes of one thread's line for texts of these lengths: their sum and
// LV_THREAD_RECORD_FIXED_BYTES, or -1 when that exceeds one allocation.
jint threadLineBytes(size_t name, size_t state, size_t owned, size_t contended);

extern "C" {
JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getThreads(
    JNIEnv *jni, jobject self, jboolean withContended);

JNIEXPORT jint JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getMonitorCapabilities(
    JNIEnv *jni, jclass unused);

// ---------------------------------------------------------------------------
// Dump options (vm_dump.cpp): passed through the vendor extensions unparsed.
JNIEXPORT jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_setVmDump(JNIEnv *jni, jclass cls,
                                                                                        jstring options);
JNIEXPORT jstring JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_queryVmDump(JNIEnv *jni, jclass cls);
JNIEXPORT jint JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_resetVmDump(JNIEnv *jni, jclass cls);
}

// Bits of getMonitorCapabilities, as ThreadDataProvider names them.
#define LV_CAN_GET_OWNED_MONITOR_INFO 1
#define LV_CAN_GET_CURRENT_CONTENDED_MONITOR 2

// First buffer of a dump-options query, and the slack added to the size the
// VM asks for when the first one was too small.
#define LV_VMDUMP_FIRST_BUFFER 1024
#define LV_VMDUMP_RETRY_SLACK 100

#endif
