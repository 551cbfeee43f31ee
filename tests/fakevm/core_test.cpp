// Lifecycle, GetEnv, JVMTI memory accounting and its fault injections.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakevm.h"

namespace {

class Core : public ::testing::Test {
protected:
    void SetUp() override { fakevm::reset(); }
    // This is fetched when the fixture is constructed, before SetUp resets the VM, so the pointer
    // has to stay valid across reset().
    jvmtiEnv *ti = fakevm::jvmti();
};

TEST_F(Core, GetEnvAnswersEachInterfaceAndForcedResults) {
    struct Case {
        jint version;
        jint jvmtiResult, jniResult;
        jint want;
        void *env;
    } cases[] = {
        {JVMTI_VERSION_1_0, JNI_OK, JNI_OK, JNI_OK, fakevm::jvmti()},
        {JNI_VERSION_1_4, JNI_OK, JNI_OK, JNI_OK, fakevm::jni()},
        {JVMTI_VERSION_1_0, JNI_EDETACHED, JNI_OK, JNI_EDETACHED, nullptr},
        {JNI_VERSION_1_4, JNI_OK, JNI_ERR, JNI_ERR, nullptr},
        {JNI_VERSION_1_2, JNI_OK, JNI_OK, JNI_EVERSION, nullptr},
    };
    int n = 0;
    // The forced results apply per interface: failing one leaves the other alone. The last row
    // forces nothing, yet JNI_VERSION_1_2 is still refused with JNI_EVERSION.
    for (const Case &c : cases) {
        fakevm::setGetEnvJvmtiResult(c.jvmtiResult);
        fakevm::setGetEnvJniResult(c.jniResult);
        // Starting from a non-null pointer shows that a failing GetEnv really writes null.
        void *e = &n;
        EXPECT_EQ(fakevm::vm()->GetEnv(&e, c.version), c.want) << c.version;
        EXPECT_EQ(e, c.env) << c.version;
        // Refused calls count too, so the counter goes up by one for every row.
        EXPECT_EQ(fakevm::getEnvCalls(), ++n);
    }
    fakevm::reset();
    void *e = nullptr;
    EXPECT_EQ(fakevm::vm()->GetEnv(&e, JVMTI_VERSION_1_0), JNI_OK) << "reset restores JNI_OK";
    // The counter is 1 and not 6 because reset() also cleared the five calls of the table.
    EXPECT_EQ(fakevm::getEnvCalls(), 1);
}

TEST_F(Core, AllocateAndDeallocateAreAccounted) {
    static unsigned char sentinel;
    // z starts at a real address so that the null written for size 0 can be told from a variable
    // left untouched.
    unsigned char *a = nullptr, *b = nullptr, *z = &sentinel;
    ASSERT_EQ(ti->Allocate(10, &a), JVMTI_ERROR_NONE);
    ASSERT_EQ(ti->Allocate(20, &b), JVMTI_ERROR_NONE);
    ASSERT_NE(a, nullptr);
    // Writing the tenth byte checks that the block really has the requested size.
    a[9] = 1;
    EXPECT_EQ(ti->Allocate(0, &z), JVMTI_ERROR_NONE);
    EXPECT_EQ(z, nullptr) << "size 0 gives null, as HotSpot does";
    EXPECT_EQ(ti->Allocate(-1, &z), JVMTI_ERROR_ILLEGAL_ARGUMENT);
    // Only the 10 and 20 byte blocks are outstanding; the calls with size 0 and -1 hand out
    // nothing but are still counted, hence four calls.
    EXPECT_EQ(fakevm::outstandingBlocks(), 2);
    EXPECT_EQ(fakevm::allocateCalls(), 4);

    EXPECT_EQ(ti->Deallocate(nullptr), JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->Deallocate(a), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::outstandingBlocks(), 1);
    unsigned char local = 0;
    std::string err = fakevm::captureStderr([&] {
        EXPECT_EQ(ti->Deallocate(a), JVMTI_ERROR_ILLEGAL_ARGUMENT);
        EXPECT_EQ(ti->Deallocate(&local), JVMTI_ERROR_ILLEGAL_ARGUMENT);
    });
    EXPECT_NE(err.find("already given back"), std::string::npos) << err;
    EXPECT_NE(err.find("never handed out"), std::string::npos) << err;
    EXPECT_EQ(fakevm::doubleFrees(), 1);
    EXPECT_EQ(fakevm::foreignFrees(), 1);
    // The four are null, a, a again and the local variable: refused calls count as well.
    EXPECT_EQ(fakevm::deallocateCalls(), 4);
    EXPECT_EQ(fakevm::jvmtiCalls("Allocate"), 4);
    EXPECT_EQ(fakevm::jvmtiCalls("Deallocate"), 4);

    fakevm::resetAllocationCounters();
    EXPECT_EQ(fakevm::allocateCalls(), 0);
    EXPECT_EQ(fakevm::doubleFrees(), 0);
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "blocks survive a counter reset";
    EXPECT_EQ(ti->Deallocate(b), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(Core, FailAllocateAtFailsExactlyTheKthCallOnce) {
    // Calls are numbered from 1, so arming 3 makes the loop's index 2 fail and lets the calls
    // after it succeed.
    fakevm::failAllocateAt(3);
    unsigned char *p[5] = {};
    jvmtiError rc[5];
    for (int i = 0; i < 5; i++) rc[i] = ti->Allocate(8, &p[i]);
    for (int i = 0; i < 5; i++) EXPECT_EQ(rc[i], i == 2 ? JVMTI_ERROR_OUT_OF_MEMORY : JVMTI_ERROR_NONE) << i;
    EXPECT_EQ(p[2], nullptr);
    EXPECT_TRUE(fakevm::allocationFaultHit());
    EXPECT_EQ(fakevm::outstandingBlocks(), 4);
    // p[2] is null after its failed call, and Deallocate accepts null, so the loop needs no
    // special case.
    for (unsigned char *q : p) EXPECT_EQ(ti->Deallocate(q), JVMTI_ERROR_NONE);

    fakevm::failAllocateAt(2);
    EXPECT_FALSE(fakevm::allocationFaultHit()) << "arming clears the hit flag";
    unsigned char *q = nullptr;
    ASSERT_EQ(ti->Allocate(8, &q), JVMTI_ERROR_NONE);
    EXPECT_FALSE(fakevm::allocationFaultHit());
    fakevm::failAllocateAt(0);
    unsigned char *r = nullptr;
    EXPECT_EQ(ti->Allocate(8, &r), JVMTI_ERROR_NONE) << "0 disarms";
    ti->Deallocate(q);
    ti->Deallocate(r);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(Core, FailAllocateAboveAndFailDeallocate) {
    // The limit itself is still allowed: 16 bytes succeed and 17 fail. A limit of -1 lifts it
    // again.
    fakevm::failAllocateAbove(16);
    unsigned char *small = nullptr, *big = nullptr;
    EXPECT_EQ(ti->Allocate(16, &small), JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->Allocate(17, &big), JVMTI_ERROR_OUT_OF_MEMORY);
    fakevm::failAllocateAbove(-1);
    EXPECT_EQ(ti->Allocate(17, &big), JVMTI_ERROR_NONE);

    fakevm::failDeallocate(JVMTI_ERROR_WRONG_PHASE);
    EXPECT_EQ(ti->Deallocate(small), JVMTI_ERROR_WRONG_PHASE);
    EXPECT_EQ(fakevm::outstandingBlocks(), 2) << "a failed Deallocate keeps the block";
    fakevm::failDeallocate(JVMTI_ERROR_NONE);
    // The block is still on the books after the refused attempt, so giving it back a second time
    // is legitimate and must not count as a double free.
    EXPECT_EQ(ti->Deallocate(small), JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->Deallocate(big), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::doubleFrees(), 0);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(Core, VmAllocateIsOutstandingButNoAllocateCall) {
    // The fault is armed for the very first Allocate, yet vmAllocate neither trips it nor uses it
    // up. Sweeps can therefore number the agent's own calls without counting the blocks the VM
    // hands out.
    fakevm::failAllocateAt(1);
    unsigned char *p = fakevm::vmAllocate(32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fakevm::outstandingBlocks(), 1);
    EXPECT_EQ(fakevm::allocateCalls(), 0);
    EXPECT_FALSE(fakevm::allocationFaultHit());
    EXPECT_EQ(ti->Deallocate(p), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(Core, ResetClearsBlocksCountersAndInjections) {
    unsigned char *p = nullptr;
    // p is deliberately not given back, so that reset() has an outstanding block to forget.
    ti->Allocate(8, &p);
    fakevm::failAllocateAt(1);
    fakevm::failDeallocate(JVMTI_ERROR_INTERNAL);
    fakevm::reset();
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    EXPECT_EQ(fakevm::allocateCalls(), 0);
    EXPECT_EQ(fakevm::jvmtiCalls("Allocate"), 0);
    unsigned char *q = nullptr;
    // This is the first Allocate after the reset and would fail if the armed fault had survived;
    // the Deallocate below checks the other injection the same way.
    EXPECT_EQ(ti->Allocate(8, &q), JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->Deallocate(q), JVMTI_ERROR_NONE);
}

TEST_F(Core, CaptureStderrSeesStdioAndWrite) {
    std::string out = fakevm::captureStderr([] {
        fprintf(stderr, "one ");
        // write goes straight to descriptor 2, past stdio, so the capture has to redirect the
        // descriptor and not just the stream. The order holds because stderr is unbuffered.
        ssize_t w = write(2, "two\n", 4);
        (void)w;
    });
    EXPECT_EQ(out, "one two\n");
}

}  // namespace
