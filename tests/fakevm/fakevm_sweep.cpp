// The allocation-failure sweep: one clean run to learn how many Allocate
// calls the code under test makes, then one run per call with exactly that
// call failing, each checked for blocks left behind.
#include <gtest/gtest.h>

#include "fakevm.h"

namespace fakevm {

namespace {
// Far beyond any native method; stops a run whose allocations never end.
constexpr long kMaxSweep = 100000;
}  // namespace

int allocationSweep(const std::function<void(bool faultHit)> &run, const std::function<void()> &setup) {
    failAllocateAt(0);
    if (setup) setup();
    long before = outstandingBlocks();
    long doubles = doubleFrees(), foreign = foreignFrees();
    long chars = outstandingStringChars(), elems = outstandingArrayElements();
    long calls = allocateCalls();
    run(false);
    long clean = allocateCalls() - calls;
    EXPECT_EQ(outstandingBlocks(), before) << "blocks left behind by the run without a fault";
    EXPECT_EQ(doubleFrees(), doubles) << "double free in the run without a fault";
    EXPECT_EQ(foreignFrees(), foreign) << "foreign free in the run without a fault";
    EXPECT_EQ(outstandingStringChars(), chars) << "string chars not released in the run without a fault";
    EXPECT_EQ(outstandingArrayElements(), elems) << "array elements not released in the run without a fault";

    int faulted = 0;
    for (long k = 1; k <= kMaxSweep; k++) {
        if (setup) setup();
        before = outstandingBlocks();
        doubles = doubleFrees();
        foreign = foreignFrees();
        chars = outstandingStringChars();
        elems = outstandingArrayElements();
        calls = allocateCalls();
        failAllocateAt(k);
        run(k <= clean);
        long made = allocateCalls() - calls;
        bool hit = allocationFaultHit();
        failAllocateAt(0);
        if (hit) faulted++;
        EXPECT_EQ(outstandingBlocks(), before) << "blocks left behind when Allocate call " << k << " failed";
        EXPECT_EQ(doubleFrees(), doubles) << "double free when Allocate call " << k << " failed";
        EXPECT_EQ(foreignFrees(), foreign) << "foreign free when Allocate call " << k << " failed";
        EXPECT_EQ(outstandingStringChars(), chars) << "string chars not released when Allocate call " << k << " failed";
        EXPECT_EQ(outstandingArrayElements(), elems)
            << "array elements not released when Allocate call " << k << " failed";
        if (made < k) break;
    }
    return faulted;
}

}  // namespace fakevm
