// Process and memory statistics: figures about the VM's own process read
// from /proc, getrusage and sysconf, and the VM's native memory counters.
//
// The /proc readers take the directory holding "stat", "statm" and "status"
// (and the process identifier those files describe), so the same parsing
// serves the process itself, another process and test fixtures. The native
// methods always read the process's own directory.
#ifndef LUMIVANE_PROCESS_H
#define LUMIVANE_PROCESS_H

#include <jni.h>

#include <sys/resource.h>

// ---------------------------------------------------------------------------
// /proc files

// Where the files of one process are: e.g. {"/proc/1234", 1234}.
struct ProcSource {
    const char *dir;
    int pid;
};

// Directory of the calling process, "/proc/<getpid()>", written into `dir`.
// Returns the source or, when `dir` is too small, one with a null dir.
ProcSource procSelfSource(char *dir, int dirSize);

// Opens <dir>/<name> read-only; file descriptor or -1.
int openProcFile(const char *dir, const char *name);
// Reads at most size - 1 bytes of <dir>/<name> into `buffer` and terminates
// them; returns the count, or -1 when the file cannot be opened.
int readProcFile(const char *dir, const char *name, char *buffer, int size);
// Reads the whole of <dir>/<name> (up to 1 MiB): into `local` while it fits,
// otherwise into agent memory that *grown then owns (the caller gives it back
// with lv_dealloc, also after a failure). *text is set to the terminated
// text; returns its length or -1.
int readProcFileWhole(const char *dir, const char *name, char *local, int localSize, char **grown, char **text);

// The process name from the "Name:\t" first line of <dir>/status, at most
// size - 1 characters, in `out`; null when the file or the line is missing.
char *getProcessName(const char *dir, char *out, int size);
// Position just after the n-th whitespace character following p (p itself is
// not examined), or null when the text ends first.
const char *skipFields(const char *p, int n);
// Scans field k (counted from 0) of the stat line with `format` into the
// variables that follow; the scan's answer (1 for one value) or -1. The line
// must begin with "<pid> (<name from status>) ", which steps over names that
// hold blanks or parentheses.
int readProcStatField(const ProcSource *src, int k, const char *format, ...) __attribute__((format(scanf, 3, 4)));

// ---------------------------------------------------------------------------
// Figures (bytes, or 100-ns units for CPU time); -1 when not to be had.
jlong cpuTimeFromRusage(const struct rusage *usage);
jlong processCpuTime();
jlong freePhysicalMemorySize();
jlong processVirtualMemorySize(const ProcSource *src);
jlong processPrivateMemorySize(const ProcSource *src);
jlong processPhysicalMemorySize(const ProcSource *src);

// ---------------------------------------------------------------------------
// Native memory counters

// One category as com.velmor.GetMemoryCategories writes it; records lie back
// to back in the caller's array.
struct MemoryCategoryRecord {
    const char *name;  // the VM's text, not ours to free
    jlong counters[4];
    const MemoryCategoryRecord *links[3];  // records of the same array, or null
};
static_assert(sizeof(MemoryCategoryRecord) == 64, "category records are 64 bytes");

// Index of the record `link` points at within records[0..count), or -1 for a
// null link and for any address that is not the start of one of them.
long memoryCategoryLinkIndex(const MemoryCategoryRecord *records, int count, const MemoryCategoryRecord *link);
// The "memcounterinfo" line of records[i], in agent memory; null if no memory.
char *memoryCounterLine(const MemoryCategoryRecord *records, int count, int i);

extern "C" {
JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessCpuTimeImpl(
    JNIEnv *jni, jobject receiver);
JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getFreePhysicalMemorySizeImpl(
    JNIEnv *jni, jobject receiver);
JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessVirtualMemorySizeImpl(
    JNIEnv *jni, jobject receiver);
JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessPrivateMemorySizeImpl(
    JNIEnv *jni, jobject receiver);
JNIEXPORT jlong JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessPhysicalMemorySizeImpl(
    JNIEnv *jni, jobject receiver);

JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_isSupported(
    JNIEnv *jni, jobject receiver);
JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryCounterDataProvider_getMemoryCounters(
    JNIEnv *jni, jobject receiver);
}

#endif
