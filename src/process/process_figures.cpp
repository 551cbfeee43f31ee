// CPU time and memory sizes of a process, from getrusage, sysconf and the
// stat and statm files of its /proc directory.
#include "process/process.h"

#include <climits>
#include <cstdio>
#include <cstdint>
#include <unistd.h>

namespace {
const int kStatmBytes = 512;
}

jlong cpuTimeFromRusage(const struct rusage *usage) {
    // 100-ns units: 10^7 per second, 10 per microsecond.
    return (static_cast<jlong>(usage->ru_utime.tv_sec) + usage->ru_stime.tv_sec) * 10000000 +
           (static_cast<jlong>(usage->ru_utime.tv_usec) + usage->ru_stime.tv_usec) * 10;
}

jlong processCpuTime() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return cpuTimeFromRusage(&usage);
}

jlong freePhysicalMemorySize() { return static_cast<jlong>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE); }

jlong processVirtualMemorySize(const ProcSource *src) {
    unsigned long bytes = 0;
    if (readProcStatField(src, 22, "%lu", &bytes) != 1) return -1;
    // 0 is no size; beyond jlong it cannot be handed to Java as a size.
    if (bytes == 0 || bytes > static_cast<unsigned long>(INT64_MAX)) return -1;
    return static_cast<jlong>(bytes);
}

jlong processPrivateMemorySize(const ProcSource *src) {
    char statm[kStatmBytes];
    long sharedPages = 0;
    jlong shared = 0;
    jlong privateBytes = 0;
    if (readProcFile(src->dir, "statm", statm, sizeof statm) < 0) return -1;
    const char *field = skipFields(statm, 2);
    if (field == nullptr || sscanf(field, "%ld", &sharedPages) != 1) return -1;
    jlong virtualBytes = processVirtualMemorySize(src);
    if (virtualBytes == -1) return -1;
    if (__builtin_mul_overflow(static_cast<jlong>(sharedPages), static_cast<jlong>(sysconf(_SC_PAGESIZE)), &shared) ||
        __builtin_sub_overflow(virtualBytes, shared, &privateBytes))
        return -1;
    return privateBytes < 1 ? -1 : privateBytes;
}

jlong processPhysicalMemorySize(const ProcSource *src) {
    long residentPages = 0;
    jlong bytes = 0;
    if (readProcStatField(src, 23, "%ld", &residentPages) != 1) return -1;
    if (residentPages < 0 ||
        __builtin_mul_overflow(static_cast<jlong>(residentPages), static_cast<jlong>(sysconf(_SC_PAGESIZE)), &bytes))
        return -1;
    return bytes;
}
