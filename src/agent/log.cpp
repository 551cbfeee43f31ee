// Diagnostics and report-line formatting.
#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char kPrefix[] = "lumivane: ";
const size_t kPrefixLength = sizeof(kPrefix) - 1;
// Lines up to this size are built on the stack; longer ones in agent memory.
const size_t kStackLine = 4096;
const char kTruncated[] = "...";
// The working buffer of one report line.
const size_t kReportLine = 1000;

void writeWhole(const char *text, size_t length) {
    while (length > 0) {
        ssize_t n = write(2, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible left to do with a broken stderr
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace

void lv_log(const char *fmt, ...) {
    // Text already buffered by stdio goes out first, so lines stay in order.
    fflush(stderr);

    char line[kStackLine];
    memcpy(line, kPrefix, kPrefixLength);
    size_t room = sizeof(line) - kPrefixLength - 1;  // one byte kept for '\n'

    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(line + kPrefixLength, room + 1, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    size_t body = static_cast<size_t>(n);
    if (body <= room) {
        va_end(again);
        line[kPrefixLength + body] = '\n';
        writeWhole(line, kPrefixLength + body + 1);
        return;
    }

    // Too long for the stack: build the whole line in agent memory.
    size_t total = kPrefixLength + body + 1;
    char *big = nullptr;
    if (pti != nullptr && total < static_cast<size_t>(INT_MAX)) {
        unsigned char *block = nullptr;
        if (pti->Allocate(static_cast<jlong>(total + 1), &block) == JVMTI_ERROR_NONE) {
            big = reinterpret_cast<char *>(block);
        }
    }
    if (big != nullptr) {
        memcpy(big, kPrefix, kPrefixLength);
        vsnprintf(big + kPrefixLength, body + 1, fmt, again);
        big[kPrefixLength + body] = '\n';
        writeWhole(big, total);
        pti->Deallocate(reinterpret_cast<unsigned char *>(big));
    } else {
        // No memory for the whole line: say visibly that it was cut.
        size_t keep = room - (sizeof(kTruncated) - 1);
        memcpy(line + kPrefixLength + keep, kTruncated, sizeof(kTruncated) - 1);
        line[kPrefixLength + room] = '\n';
        writeWhole(line, kPrefixLength + room + 1);
    }
    va_end(again);
}

char *lv_format_line(const char *fmt, ...) {
    // Formatted once on the stack and copied into a block of its length; only
    // a line longer than the buffer is formatted a second time, into its
    // block. The class histogram makes one line per loaded class.
    char buffer[kReportLine];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    char *line = nullptr;
    if (n >= 0 && n < INT_MAX) {
        line = static_cast<char *>(lv_alloc(n + 1));
        if (line != nullptr && static_cast<size_t>(n) < sizeof buffer) {
            memcpy(line, buffer, static_cast<size_t>(n) + 1);
        } else if (line != nullptr) {
            vsnprintf(line, static_cast<size_t>(n) + 1, fmt, again);
        }
    }
    va_end(again);
    return line;
}
