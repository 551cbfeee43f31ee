// captureStderr: fd 2 goes to a temporary file for the duration of the call,
// so output written with write(2) is caught as well as stdio output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fakevm.h"

namespace fakevm {

std::string captureStderr(const std::function<void()> &call) {
    char path[] = "/tmp/fakevm-stderr-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        perror("fakevm: captureStderr mkstemp");
        abort();
    }
    unlink(path);
    fflush(stderr);
    int saved = dup(2);
    if (saved < 0 || dup2(fd, 2) < 0) {
        perror("fakevm: captureStderr dup");
        abort();
    }
    call();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

}  // namespace fakevm
