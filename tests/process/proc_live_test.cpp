// The figures of the running test process, and of a child process renamed
// to a name that looks like stat fields, against what the test reads itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "agent/globals.h"
#include "fakevm.h"
#include "process/process.h"

namespace {

using Natives = jlong(JNICALL *)(JNIEnv *, jobject);
const Natives kCpuTime =
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessCpuTimeImpl;
const Natives kFreeMemory =
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getFreePhysicalMemorySizeImpl;
const Natives kVirtual =
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessVirtualMemorySizeImpl;
const Natives kPrivate =
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessPrivateMemorySizeImpl;
const Natives kPhysical =
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_memory_MemoryDataProvider_getProcessPhysicalMemorySizeImpl;

const jlong kMiB = 1024 * 1024;

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fields of a stat line after the name, found from the last ')': index 0 is
// the state (field 2).
std::vector<std::string> statFieldsAfterName(const std::string &stat) {
    std::vector<std::string> fields;
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string f;
    while (in >> f) fields.push_back(f);
    return fields;
}

struct OwnReading {
    jlong virtualBytes, residentBytes, privateBytes;
};

OwnReading readOwn(const std::string &dir) {
    jlong page = sysconf(_SC_PAGESIZE);
    std::vector<std::string> f = statFieldsAfterName(slurp(dir + "/stat"));
    std::istringstream statm(slurp(dir + "/statm"));
    jlong size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    OwnReading r;
    r.virtualBytes = std::stoll(f.at(20));
    r.residentBytes = std::stoll(f.at(21)) * page;
    r.privateBytes = r.virtualBytes - shared * page;
    return r;
}

jlong ownCpuTime() {
    struct rusage u;
    EXPECT_EQ(getrusage(RUSAGE_SELF, &u), 0);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 10000000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 10LL;
}

jlong memFreeBytes() {
    std::istringstream in(slurp("/proc/meminfo"));
    std::string key, unit;
    jlong kb = 0;
    while (in >> key >> kb >> unit)
        if (key == "MemFree:") return kb * 1024;
    return -1;
}

// `figure` lies within [min(a, b) - slack, max(a, b) + slack].
void expectBetween(jlong figure, jlong a, jlong b, jlong slack, const char *what) {
    EXPECT_GE(figure, std::min(a, b) - slack) << what;
    EXPECT_LE(figure, std::max(a, b) + slack) << what;
}

class LiveProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakevm::reset();
        pti = fakevm::jvmti();
    }
    void TearDown() override { pti = nullptr; }
};

TEST_F(LiveProcessTest, FiguresMatchOwnReadingsOfProcSelf) {
    JNIEnv *jni = fakevm::jni();
    std::string err = fakevm::captureStderr([&] {
        OwnReading before = readOwn("/proc/self");
        jlong virtualBytes = kVirtual(jni, nullptr);
        jlong privateBytes = kPrivate(jni, nullptr);
        jlong physicalBytes = kPhysical(jni, nullptr);
        OwnReading after = readOwn("/proc/self");
        // Reading files may move the heap by a few pages between readings.
        expectBetween(virtualBytes, before.virtualBytes, after.virtualBytes, kMiB, "virtual");
        expectBetween(privateBytes, before.privateBytes, after.privateBytes, kMiB, "private");
        expectBetween(physicalBytes, before.residentBytes, after.residentBytes, kMiB, "physical");
        EXPECT_GT(privateBytes, 0);
        EXPECT_LT(privateBytes, virtualBytes);
        EXPECT_LT(physicalBytes, virtualBytes);

        jlong cpuBefore = ownCpuTime();
        jlong cpu = kCpuTime(jni, nullptr);
        jlong cpuAfter = ownCpuTime();
        EXPECT_GE(cpu, cpuBefore);
        EXPECT_LE(cpu, cpuAfter);
        EXPECT_GT(cpu, 0);

        jlong freeBefore = memFreeBytes();
        jlong freeBytes = kFreeMemory(jni, nullptr);
        jlong freeAfter = memFreeBytes();
        // Other processes move free memory too.
        expectBetween(freeBytes, freeBefore, freeAfter, 256 * kMiB, "free");
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(LiveProcessTest, EveryNativeGivesBackEveryBlock) {
    for (Natives n : {kCpuTime, kFreeMemory, kVirtual, kPrivate, kPhysical}) {
        fakevm::allocationSweep([&](bool) {
            jlong v = n(fakevm::jni(), nullptr);
            EXPECT_TRUE(v > 0 || v == -1);
        });
    }
}

// A child renamed with PR_SET_NAME, idle until the parent closes the pipe.
struct Child {
    pid_t pid = -1;
    int release = -1;
};

Child startRenamedChild(const char *name) {
    int ready[2], hold[2];
    Child c;
    if (pipe(ready) != 0 || pipe(hold) != 0) return c;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        prctl(PR_SET_NAME, name, 0, 0, 0);
        char b = 'r';
        if (write(ready[1], &b, 1) != 1) _exit(2);
        while (read(hold[0], &b, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char b;
    if (pid > 0 && read(ready[0], &b, 1) == 1) {
        c.pid = pid;
        c.release = hold[1];
    } else {
        close(hold[1]);
    }
    close(ready[0]);
    return c;
}

void stopChild(Child &c) {
    close(c.release);
    int status = 0;
    waitpid(c.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LiveProcessTest, ChildRenamedToLookLikeFieldsStillParses) {
    for (const char *name : {"a) (b", "x) S 1 2 (y", "lv ) ( ) x"}) {
        Child child = startRenamedChild(name);
        ASSERT_GT(child.pid, 0);
        std::string dir = "/proc/" + std::to_string(child.pid);
        ProcSource src = {dir.c_str(), child.pid};
        char out[64];
        EXPECT_STREQ(getProcessName(dir.c_str(), out, sizeof out), name);
        // The idle child's figures still move by a page now and then (the kernel's own work on its memory):
        // between two readings of our own, within a page; a name misread shifts every field far off.
        OwnReading before = readOwn(dir);
        jlong virtualBytes = processVirtualMemorySize(&src);
        jlong residentBytes = processPhysicalMemorySize(&src);
        jlong privateBytes = processPrivateMemorySize(&src);
        OwnReading after = readOwn(dir);
        jlong page = sysconf(_SC_PAGESIZE);
        expectBetween(virtualBytes, before.virtualBytes, after.virtualBytes, page, name);
        expectBetween(residentBytes, before.residentBytes, after.residentBytes, page, name);
        expectBetween(privateBytes, before.privateBytes, after.privateBytes, page, name);
        // Read as our own pid, the child's files fail the prefix check.
        ProcSource wrongPid = {dir.c_str(), static_cast<int>(getpid())};
        EXPECT_EQ(processVirtualMemorySize(&wrongPid), -1) << name;
        stopChild(child);
    }
}

}  // namespace
