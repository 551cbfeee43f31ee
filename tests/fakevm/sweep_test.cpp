// The sweep on toy functions: one that cleans up on every path, and (in a
// nested failure check) one that leaks when its second allocation fails.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "fakevm.h"

namespace {

// Allocates three blocks, abandons everything on the first failure and gives
// every block back; answers true for the full result.
bool toyCollectThree(bool leakOnSecondFailure) {
    jvmtiEnv *ti = fakevm::jvmti();
    unsigned char *b[3] = {};
    bool ok = true;
    for (int i = 0; i < 3 && ok; i++) {
        if (ti->Allocate(16, &b[i]) != JVMTI_ERROR_NONE) {
            ok = false;
            // At i == 1 the first block is already allocated and is abandoned here, which is the
            // leak wanted for call 2.
            if (leakOnSecondFailure && i == 1) return false;
        }
    }
    // Entries that were never filled are still null and are passed on too, so one loop serves full
    // and partial results.
    for (unsigned char *p : b) ti->Deallocate(p);
    return ok;
}

TEST(Sweep, FailsEachAllocationOnceAndFindsNoLeak) {
    fakevm::reset();
    std::vector<bool> hits, results;
    int setups = 0;
    // Makes one run without a fault, one each with call 1, 2 and 3 failing, and a last one in
    // which no fault is hit: five runs and five setups, of which three count as faulted.
    int faulted = fakevm::allocationSweep(
        [&](bool faultHit) {
            hits.push_back(faultHit);
            bool full = toyCollectThree(false);
            results.push_back(full);
            EXPECT_EQ(full, !faultHit);
        },
        [&] { setups++; });
    EXPECT_EQ(faulted, 3);
    EXPECT_EQ(hits, (std::vector<bool>{false, true, true, true, false}));
    EXPECT_EQ(results, (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(setups, 5);
    unsigned char *p = nullptr;
    EXPECT_EQ(fakevm::jvmti()->Allocate(8, &p), JVMTI_ERROR_NONE) << "no fault left armed";
    fakevm::jvmti()->Deallocate(p);
}

TEST(Sweep, ReportsTheLeakOfTheFailingRun) {
    fakevm::reset();
    // The macro accepts exactly one failure, so the runs in which call 1 or call 3 fails must
    // report nothing.
    EXPECT_NONFATAL_FAILURE(fakevm::allocationSweep([](bool) { toyCollectThree(true); }),
                            "blocks left behind when Allocate call 2 failed");
}

TEST(Sweep, CodeWithoutAllocationsRunsTwice) {
    fakevm::reset();
    int runs = 0;
    // No run is faulted, but the first and last runs without a fault still take place.
    EXPECT_EQ(fakevm::allocationSweep([&](bool) { runs++; }), 0);
    EXPECT_EQ(runs, 2);
}

}  // namespace

namespace {

TEST(Sweep, ReportsCharsKeptWhenAllocateFails) {
    fakevm::reset();
    jstring s = fakevm::newString("abc");
    EXPECT_NONFATAL_FAILURE(fakevm::allocationSweep([&](bool) {
                                JNIEnv *env = fakevm::jni();
                                const char *c = env->GetStringUTFChars(s, nullptr);
                                unsigned char *p = nullptr;
                                // Returning here keeps c unreleased. No block is leaked, so the
                                // sweep has to track string chars separately.
                                if (fakevm::jvmti()->Allocate(4, &p) != JVMTI_ERROR_NONE) return;
                                fakevm::jvmti()->Deallocate(p);
                                env->ReleaseStringUTFChars(s, c);
                            }),
                            "string chars not released when Allocate call 1 failed");
}

}  // namespace
