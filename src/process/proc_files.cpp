// Opening and reading the files of a process directory under /proc.
#include "process/process.h"

#include "agent/memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// No /proc file of one process comes near this; a text growing beyond it
// means something is wrong rather than long.
const int kMaxProcFileBytes = 1 << 20;
}  // namespace

ProcSource procSelfSource(char *dir, int dirSize) {
    ProcSource src = {nullptr, static_cast<int>(getpid())};
    int n = snprintf(dir, static_cast<size_t>(dirSize), "/proc/%d", src.pid);
    // A truncated path leaves src.dir null, which openProcFile refuses. Otherwise src.dir points
    // into the caller's buffer, so that buffer must outlive the returned source.
    if (n > 0 && n < dirSize) src.dir = dir;
    return src;
}

int openProcFile(const char *dir, const char *name) {
    char path[4096];
    if (dir == nullptr) return -1;
    int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (n < 0 || n >= static_cast<int>(sizeof path)) return -1;
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs the process starts with exec.
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int readProcFile(const char *dir, const char *name, char *buffer, int size) {
    if (size < 1) return -1;
    int fd = openProcFile(dir, name);
    if (fd < 0) return -1;
    int used = 0;
    while (size - used >= 2) {
        // One byte is held back for the terminator, so the loop needs two free: with size 128 at
        // most 127 bytes are read, and with size 1 the result is an empty text.
        ssize_t n = read(fd, buffer + used, static_cast<size_t>(size - used - 1));
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) break;
        used += static_cast<int>(n);
    }
    buffer[used] = '\0';
    close(fd);
    return used;
}

// *grown must be null on entry, as readProcStatField arranges, because it goes to lv_dealloc
// before its first assignment.
int readProcFileWhole(const char *dir, const char *name, char *local, int localSize, char **grown, char **text) {
    *text = nullptr;
    if (localSize < 2) return -1;
    int fd = openProcFile(dir, name);
    if (fd < 0) return -1;
    char *buffer = local;
    int size = localSize;
    int used = 0;
    for (;;) {
        // The end shows only in a further read, which needs a free byte besides the terminator:
        // with a 512-byte local, 510 bytes stay there but 511 move to a 1024-byte block.
        if (size - used < 2) {
            // Doubling from 512 stops at exactly 1048576. When that is full too, *text is still
            // null and the answer is -1.
            if (size > kMaxProcFileBytes / 2) break;
            char *bigger = static_cast<char *>(lv_alloc(size * 2));
            if (bigger == nullptr) break;
            // Copied before the release below, since from the second growth on, buffer is the
            // block *grown owns.
            memcpy(bigger, buffer, static_cast<size_t>(used));
            lv_dealloc(grown);
            *grown = bigger;
            buffer = bigger;
            size *= 2;
        }
        ssize_t n = read(fd, buffer + used, static_cast<size_t>(size - used - 1));
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) {
            buffer[used] = '\0';
            *text = buffer;
            break;
        }
        used += static_cast<int>(n);
    }
    close(fd);
    return *text == nullptr ? -1 : used;
}
