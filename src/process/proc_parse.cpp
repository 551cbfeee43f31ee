// Finding fields in the text of /proc/<pid>/stat.
#include "process/process.h"

#include "agent/memory.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
const char kNamePrefix[] = "Name:\t";
const int kStatBytes = 512;
const int kStatusBytes = 128;
const int kNameBytes = 64;
}  // namespace

char *getProcessName(const char *dir, char *out, int size) {
    char status[kStatusBytes];
    if (size < 1) return nullptr;
    // A longer file is simply cut at 127 bytes, which is enough because only the first line is
    // used.
    if (readProcFile(dir, "status", status, sizeof status) < 0) return nullptr;
    const size_t prefixLength = sizeof kNamePrefix - 1;
    if (strncmp(status, kNamePrefix, prefixLength) != 0) return nullptr;
    const char *from = status + prefixLength;
    int n = 0;
    while (n < size - 1 && from[n] != '\0' && from[n] != '\n') {
        out[n] = from[n];
        n++;
    }
    out[n] = '\0';
    return out;
}

const char *skipFields(const char *p, int n) {
    // An empty text has nothing after p to step onto.
    if (p == nullptr || *p == '\0') return nullptr;
    // Starting one past p means that a blank at p is not counted. For "100 50 20" and n = 2, q
    // stops on the "2" of "20". Two blanks in a row count as two.
    const char *q = p + 1;
    int seen = 0;
    while (seen < n) {
        if (*q == '\0') return nullptr;
        // The cast matters because isspace is undefined for negative char values other than EOF.
        if (isspace(static_cast<unsigned char>(*q))) seen++;
        q++;
    }
    return q;
}

int readProcStatField(const ProcSource *src, int k, const char *format, ...) {
    char local[kStatBytes];
    char *grown = nullptr;
    char *text = nullptr;
    char name[kNameBytes];
    // Holds the longest prefix: 11 characters of int, 63 of name and 4 of punctuation, 78 in all,
    // and the terminator.
    char prefix[kNameBytes + 32];
    const char *field = nullptr;
    int prefixLength = 0;
    int rc = -1;
    va_list args;

    // Fields 0 and 1, the pid and the name, are matched as the prefix and cannot be scanned. For k
    // = 22, skipFields passes 20 blanks counted from the state.
    if (k < 2) goto cleanup;
    if (readProcFileWhole(src->dir, "stat", local, sizeof local, &grown, &text) < 0) goto cleanup;
    if (getProcessName(src->dir, name, sizeof name) == nullptr) goto cleanup;
    prefixLength = snprintf(prefix, sizeof prefix, "%d (%s) ", src->pid, name);
    if (prefixLength < 0 || prefixLength >= static_cast<int>(sizeof prefix)) goto cleanup;
    if (strncmp(text, prefix, static_cast<size_t>(prefixLength)) != 0) goto cleanup;
    // text + prefixLength is the state, field 2.
    field = k == 2 ? text + prefixLength : skipFields(text + prefixLength, k - 2);
    if (field == nullptr) goto cleanup;
    va_start(args, format);
    rc = vsscanf(field, format, args);
    va_end(args);
    // Turns vsscanf's EOF into -1; 0 still means that the field did not match the format.
    if (rc < 0) rc = -1;

cleanup:
    // Reached on every path, because readProcFileWhole may leave a block in grown even when it
    // fails. It comes after the scan, as field may point into that block.
    lv_dealloc(&grown);
    return rc;
}
