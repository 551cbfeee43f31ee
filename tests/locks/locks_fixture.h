// Fixture of the lock monitoring tests: a fresh lock VM (freshLockVm) for
// every test, and no block left behind at its end.
#ifndef LUMIVANE_TESTS_LOCKS_FIXTURE_H
#define LUMIVANE_TESTS_LOCKS_FIXTURE_H

#include <gtest/gtest.h>

#include "locks_test_support.h"

namespace lockstest {

struct LockFixture : ::testing::Test {
    void SetUp() override { freshLockVm(); }
    void TearDown() override {
        usePlatformClock();
        tm_stt = 0;
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        EXPECT_EQ(fakevm::doubleFrees(), 0);
        EXPECT_EQ(fakevm::foreignFrees(), 0);
        resetAgentGlobalsForTest();
    }
};

}  // namespace lockstest

#endif
