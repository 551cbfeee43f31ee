// Many threads through Allocate, raw monitors and JNI at once: the counts
// must add up (and the sanitizer builds must stay quiet).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fakevm.h"

namespace {

// Runs eight threads against one environment, with a single raw monitor around a counter, and then
// compares the totals the fake kept with the rounds made, so that a lost count, a leaked block or
// a leaked reference shows.
TEST(Stress, EightThreadsAllocateEnterAndMakeStrings) {
    fakevm::reset();
    jvmtiEnv *ti = fakevm::jvmti();
    JNIEnv *env = fakevm::jni();
    jrawMonitorID m = nullptr;
    ASSERT_EQ(ti->CreateRawMonitor("stress", &m), JVMTI_ERROR_NONE);
    constexpr int kThreads = 8, kRounds = 500;
    long inside = 0;  // guarded by m
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                unsigned char *p = nullptr;
                if (ti->Allocate(8 + t, &p) != JVMTI_ERROR_NONE) ADD_FAILURE();
                ti->RawMonitorEnter(m);
                inside++;
                ti->RawMonitorExit(m);
                jstring s = env->NewStringUTF("s");
                // Happens in rounds 0, 7, 14 and so on. The exception is cleared before further
                // JNI calls, as the count of calls made with one pending must stay 0.
                if (i % 7 == 0) {
                    fakevm::throwNew("java/lang/Error", "x");
                    env->ExceptionClear();
                }
                env->DeleteLocalRef(s);
                ti->Deallocate(p);
            }
        });
    // The totals are exact only once all threads are done: 8 * 500 = 4000.
    for (auto &t : ts) t.join();
    EXPECT_EQ(inside, kThreads * kRounds);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    EXPECT_EQ(fakevm::allocateCalls(), kThreads * kRounds);
    EXPECT_EQ(fakevm::jniCalls("NewStringUTF"), kThreads * kRounds);
    EXPECT_EQ(fakevm::liveLocalRefs(), 0);
    EXPECT_EQ(fakevm::doubleFrees() + fakevm::foreignFrees(), 0);
    EXPECT_EQ(fakevm::jniCallsWithPendingException(), 0);
}

}  // namespace
