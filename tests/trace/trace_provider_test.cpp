// The trace natives on the stand-in VM: availability, start, flush,
// metadata and the drain.
#include <climits>
#include <functional>
#include <utility>

#include "trace_test_support.h"

using namespace tracetest;

namespace {

// Drives the trace natives against a fake VM and checks their return values, stderr text and
// bookkeeping. Starting carves a pool of buffers into a free queue and registers a subscriber; a
// delivery moves a free buffer to the filled queue, or reuses the oldest filled one and counts a
// drop; a drain copies the filled records into a Java byte array and hands the buffers back. The
// queues, the drop count and the monitor live in the global traceData, so state must be reset
// between cases. Looped tests therefore call SetUp and TearDown per case, and the plain TEST cases
// at the end reset everything themselves.
class TraceProvider : public TraceTest {};

struct SlotCase {
    bool metadata, subscribe;
    jboolean want;
};

// Runs through all four combinations of the two slots; availability needs both, since either one
// missing gives JNI_FALSE.
TEST_F(TraceProvider, AvailableOnlyWithMetadataAndSubscription) {
    const SlotCase cases[] = {
        {true, true, JNI_TRUE}, {false, true, JNI_FALSE}, {true, false, JNI_FALSE}, {false, false, JNI_FALSE}};
    for (const SlotCase &c : cases) {
        TraceSlots s;
        s.metadata = c.metadata;
        s.registerSubscriber = c.subscribe;
        bindTraceSlots(s);
        EXPECT_EQ(isAvailable(), c.want) << c.metadata << c.subscribe;
    }
}

// The first argument is a byte budget and the second a payload size. Each buffer takes 12 bytes
// more than its payload, so 600 / (88 + 12) gives 6 buffers.
TEST_F(TraceProvider, StartCreatesPoolAndRegisters) {
    long before = fakevm::outstandingBlocks();
    std::string err = fakevm::captureStderr([&] { EXPECT_TRUE(start(600, 88)); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(freeCount(), 6);
    EXPECT_EQ(filledCount(), 0);
    EXPECT_EQ(traceData.bufferSize, 88);
    // Two blocks per buffer, the wrapper and its data, so 6 buffers make 12 outstanding blocks.
    EXPECT_EQ(fakevm::outstandingBlocks() - before, 12);  // the pool lives as long as the process
    EXPECT_EQ(fakevm::trace::state().registerCalls, 1);
    EXPECT_EQ(fakevm::trace::state().registeredDescription, "Lumivane trace subscriber");
    EXPECT_TRUE(fakevm::trace::state().registeredAlarmIsNull);
    EXPECT_EQ(fakevm::trace::state().registeredUserData, &traceData);
    EXPECT_EQ(fakevm::trace::state().registeredEnv, fakevm::jvmti());
    EXPECT_EQ(deliver(payload(88, 1)), JVMTI_ERROR_NONE);
    EXPECT_EQ(filledCount(), 1);
    // By now one buffer has moved to the filled queue, so this walks the five that remain; each
    // size includes the 12 extra bytes, not just the 88 of payload.
    for (TraceBuffer *b = traceData.freeQueue.head; b; b = b->next) EXPECT_EQ(b->size, 100);
}

// A later start answers true but changes nothing. Had the second call acted, 1000 / (20 + 12)
// would have given 31 buffers and a bufferSize of 20; instead the 3 buffers of the first call and
// its size of 88 stay.
TEST_F(TraceProvider, OnlyTheFirstStartActs) {
    ASSERT_TRUE(start(300, 88));
    long allocations = fakevm::allocateCalls();
    EXPECT_TRUE(start(1000, 20));
    EXPECT_EQ(fakevm::allocateCalls(), allocations);
    EXPECT_EQ(fakevm::trace::state().registerCalls, 1);
    EXPECT_EQ(traceData.bufferSize, 88);
    EXPECT_EQ(freeCount(), 3);
}

// A start that fails still uses up the one attempt. The budget of 100 allows a single buffer, and
// losing it leaves no pool, so the first call returns false; the second returns true without
// allocating or registering, and bufferSize stays 0.
TEST_F(TraceProvider, StartAfterFailedPoolReturnsTrue) {
    fakevm::failAllocateAbove(0);
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(start(100, 88)); });
    // The 24 bytes are the wrapper struct itself, an 8-byte size and two pointers on a 64-bit
    // build, and 110 is JVMTI_ERROR_OUT_OF_MEMORY.
    EXPECT_EQ(err, "lumivane: allocateTraceBuffer: unable to allocate 24 bytes for trace buffer wrapper (rc=110).\n"
                   "lumivane: startTraceSubscriber unable to allocate buffer memory.\n");
    fakevm::failAllocateAbove(-1);
    long allocations = fakevm::allocateCalls();
    EXPECT_TRUE(start(100, 88));
    EXPECT_EQ(fakevm::allocateCalls(), allocations);
    EXPECT_EQ(fakevm::trace::state().registerCalls, 0);
    EXPECT_EQ(traceData.bufferSize, 0);
}

// The pool is queued before registration is tried, and a refusal does not take it down again: 200
// / 100 leaves 2 free buffers. The refusal is passed on only as a false result, with nothing on
// stderr, and the next start does not register again.
TEST_F(TraceProvider, RefusedRegistrationLeavesPoolQueued) {
    fakevm::trace::setRegisterResult(JVMTI_ERROR_NOT_AVAILABLE);
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(start(200, 88)); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(freeCount(), 2);
    EXPECT_FALSE(fakevm::trace::state().subscribed);
    EXPECT_TRUE(start(200, 88));
    EXPECT_EQ(fakevm::trace::state().registerCalls, 1);
}

struct StartMonitorCase {
    fakevm::MonitorOp op;
    const char *wantErr;
    // Free buffers left after the failed start, which shows whether the fault came before or after
    // the pool was queued.
    int wantFree;
};

// Both faults end the start before registration. A failed entry means the queue is never touched,
// so 0 buffers are free; a failed exit comes after the pool was queued, so its 2 buffers remain.
// In both cases the next start returns true, as the attempt is already spent.
TEST_F(TraceProvider, StartMonitorFaults) {
    const StartMonitorCase cases[] = {
        {fakevm::MON_ENTER, "lumivane: startTraceSubscriber unable to enter raw monitor.\n", 0},
        {fakevm::MON_EXIT, "lumivane: startTraceSubscriber unable to exit raw monitor.\n", 2},
    };
    for (const StartMonitorCase &c : cases) {
        SetUp();
        fakevm::failMonitorOpAt(c.op, 1, JVMTI_ERROR_INVALID_MONITOR);
        std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(start(200, 88)); });
        EXPECT_EQ(err, c.wantErr);
        EXPECT_EQ(freeCount(), c.wantFree);
        EXPECT_EQ(fakevm::trace::state().registerCalls, 0);
        EXPECT_TRUE(start(200, 88));
        TearDown();
    }
}

// A null monitor has to be caught before the VM is called, yet reported with the same message as a
// failed entry. The unchanged entry count proves that no call was made.
TEST_F(TraceProvider, StartWithoutMonitorNeverPassesNullToTheVM) {
    traceData.monitor = nullptr;
    long enters = fakevm::monitorOpCalls(fakevm::MON_ENTER);
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(start(200, 88)); });
    EXPECT_EQ(err, "lumivane: startTraceSubscriber unable to enter raw monitor.\n");
    EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_ENTER), enters);
    EXPECT_EQ(fakevm::trace::state().registerCalls, 0);
}

// With either slot absent, start must return false before it allocates anything. The drain still
// yields an empty array rather than null, and reports two failed entries because it tries the
// monitor once to take buffers and once to give them back, even though it took none.
TEST_F(TraceProvider, MissingExtensions) {
    // As start-up leaves it on a VM without trace subscription: no monitor.
    resetTraceStateForTest();
    for (int missing = 0; missing < 2; ++missing) {
        TraceSlots s;
        (missing == 0 ? s.metadata : s.registerSubscriber) = false;
        // Flush is switched off in both rounds, so that the flush call further down has to find
        // the slot missing and return without reaching the VM.
        s.flush = false;
        bindTraceSlots(s);
        long allocations = fakevm::allocateCalls();
        long enters = fakevm::monitorOpCalls(fakevm::MON_ENTER);
        EXPECT_FALSE(start(200, 88));
        EXPECT_EQ(fakevm::allocateCalls(), allocations);
        Bytes drained;
        std::string err = fakevm::captureStderr([&] { drained = drain(1000); });
        EXPECT_EQ(drained, Bytes{});
        EXPECT_EQ(err, "lumivane: getTraceBuffers unable to enter raw monitor to get buffers.\n"
                       "lumivane: getTraceBuffers unable to enter raw monitor to queue buffers.\n");
        EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_ENTER), enters);
        flush();
        EXPECT_EQ(fakevm::trace::state().flushCalls, 0);
        // Metadata is checked only in the round that removed its slot; in the other round the slot
        // is present and the call would go through to the VM.
        if (missing == 0) {
            EXPECT_EQ(metadataArray(), nullptr);
            EXPECT_EQ(fakevm::trace::state().metadataCalls, 0);
        }
    }
}

TEST_F(TraceProvider, FlushCallsTheVM) {
    flush();
    flush();
    EXPECT_EQ(fakevm::trace::state().flushCalls, 2);
}

// Besides the bytes, this checks ownership: once the array is made, as many blocks are outstanding
// as before the call, and none was freed twice or freed without belonging to the VM.
TEST_F(TraceProvider, MetadataCopiedByteForByte) {
    Bytes block = payload(300, 5);
    fakevm::trace::setMetadata(block);
    long outstanding = fakevm::outstandingBlocks();
    jbyteArray a = metadataArray();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fakevm::primitiveArrayBytes(a), block);
    EXPECT_EQ(fakevm::outstandingBlocks(), outstanding);
    EXPECT_EQ(fakevm::doubleFrees() + fakevm::foreignFrees(), 0);
}

// Empty metadata is a valid answer, so the caller gets an array of length 0 and not null, and the
// copy call is skipped altogether.
TEST_F(TraceProvider, MetadataOfLengthZeroIsEmptyWithoutCopy) {
    fakevm::trace::setMetadata({});
    jbyteArray a = metadataArray();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fakevm::arrayLength(a), 0);
    EXPECT_EQ(fakevm::trace::arrayCopies(), 0);
}

TEST_F(TraceProvider, MetadataErrorIsReported) {
    fakevm::trace::setMetadata(payload(10, 1), JVMTI_ERROR_INTERNAL);
    // A non-null marker, so that the null check below proves the native returned null and not
    // merely that the variable was never assigned.
    jbyteArray a = reinterpret_cast<jbyteArray>(1);
    std::string err = fakevm::captureStderr([&] { a = metadataArray(); });
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(err, "lumivane: getTraceMetadata encountered an error (113)\n");
}

// Two kinds of unusable answer that come without an error code: a null block with length 10, and a
// real block with length -1. The negative length must be turned away before NewByteArray is asked
// for an array of that size.
TEST_F(TraceProvider, MetadataUnusableBlockGivesNull) {
    fakevm::trace::setMetadataRaw(nullptr, 10);
    EXPECT_EQ(metadataArray(), nullptr);
    static const unsigned char some[4] = {1, 2, 3, 4};
    fakevm::trace::setMetadataRaw(some, -1);
    long arrays = fakevm::jniCalls("NewByteArray");
    EXPECT_EQ(metadataArray(), nullptr);
    EXPECT_EQ(fakevm::jniCalls("NewByteArray"), arrays);
}

// When the array cannot be created, the exception is left pending for the Java caller, unlike a
// failure during the copy. The test must clear it itself so that it does not linger.
TEST_F(TraceProvider, MetadataArrayFailureGivesNull) {
    fakevm::trace::setMetadata(payload(10, 1));
    fakevm::failJniCallAt("NewByteArray", 1);
    EXPECT_EQ(metadataArray(), nullptr);
    EXPECT_TRUE(fakevm::exceptionPending());
    fakevm::jni()->ExceptionClear();
}

// A failed copy does not turn the result into null: the caller still gets the array, while the
// exception is printed to stderr and cleared. Searching with rfind at position 0 is a prefix test,
// as the text of the exception follows the message.
TEST_F(TraceProvider, MetadataCopyExceptionIsDescribedAndCleared) {
    fakevm::trace::setMetadata(payload(10, 1));
    fakevm::failJniCallAt("SetByteArrayRegion", 1, "java/lang/ArrayIndexOutOfBoundsException");
    jbyteArray a = nullptr;
    std::string err = fakevm::captureStderr([&] { a = metadataArray(); });
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(err.rfind("lumivane: getTraceMetadata exception caught while writing trace metadata.\n", 0), 0u) << err;
    EXPECT_NE(err.find("java.lang.ArrayIndexOutOfBoundsException"), std::string::npos) << err;
    EXPECT_FALSE(fakevm::exceptionPending());
}

// ---- the drain ---------------------------------------------------------------

TEST_F(TraceProvider, EmptyArrayWhenNothingQueued) {
    jbyteArray a = drainArray(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fakevm::arrayLength(a), 0);
    // The same answer is expected with a pool in place but nothing delivered; before this line
    // there was no pool at all.
    startPool(2, 10);
    a = drainArray(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fakevm::arrayLength(a), 0);
}

TEST_F(TraceProvider, RecordsDrainedOldestFirstAndBuffersReturned) {
    startPool(4, 50);
    for (unsigned i = 1; i <= 3; ++i) ASSERT_EQ(deliver(payload(50, i)), JVMTI_ERROR_NONE);
    std::string err;
    Bytes got;
    err = fakevm::captureStderr([&] { got = drain(10000); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(got, concat({traceRecord(payload(50, 1)), traceRecord(payload(50, 2)), traceRecord(payload(50, 3))}));
    EXPECT_EQ(filledCount(), 0);
    EXPECT_EQ(freeCount(), 4);
    EXPECT_EQ(drain(10000), Bytes{});
}

TEST_F(TraceProvider, DroppedRecordOnlyWhenDropsOccurred) {
    startPool(1, 20);
    // Taking the only buffer out of circulation leaves both queues empty, so all five deliveries
    // find nothing to write to or overwrite and are counted as drops. They still return
    // JVMTI_ERROR_NONE.
    TraceBuffer *held = queueGet(&traceData.freeQueue, 1);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(deliver(payload(20, i)), JVMTI_ERROR_NONE);
    queuePut(&traceData.freeQueue, held);
    // A dropped record is 16 bytes long, and its last four bytes hold the count, 5, in big-endian
    // order.
    Bytes want{'L', 'V', 'D', 'B', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 5};
    EXPECT_EQ(drain(1000), want);
    EXPECT_EQ(traceData.droppedCount, 0);
    EXPECT_EQ(drain(1000), Bytes{});
    // Two more deliveries into the one buffer: one overwrite.
    ASSERT_EQ(deliver(payload(20, 6)), JVMTI_ERROR_NONE);
    ASSERT_EQ(deliver(payload(20, 7)), JVMTI_ERROR_NONE);
    EXPECT_EQ(drain(1000), concat({droppedRecord(1), traceRecord(payload(20, 7))}));
}

struct LimitCase {
    jint maxBytes;
    int taken;
};

// The count is maxBytes / bufferSize + 1, using the payload size of 100 and not the record size of
// 112. So 499 gives 4 + 1 = 5, and 500 gives 6 records, 672 bytes, more than was asked for.
// Division truncates toward zero: -99 gives 0 + 1 = 1, while -100 gives -1 + 1 = 0. Anything below
// that takes nothing, and large values stop at the 7 queued records.
TEST_F(TraceProvider, DrainTakesMaxBytesOverBufferSizePlusOne) {
    const LimitCase cases[] = {
        {500, 6}, {499, 5},  {100, 2},  {99, 1},      {0, 1},       {-1, 1},
        {-99, 1}, {-100, 0}, {-101, 0}, {INT_MIN, 0}, {INT_MAX, 7}, {600, 7},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE("maxBytes " + std::to_string(c.maxBytes));
        SetUp();
        startPool(8, 100);
        for (unsigned i = 0; i < 7; ++i) ASSERT_EQ(deliver(payload(100, i)), JVMTI_ERROR_NONE);
        Bytes want;
        for (int i = 0; i < c.taken; ++i) want = concat({want, traceRecord(payload(100, i))});
        Bytes got = drain(c.maxBytes);
        EXPECT_EQ(got.size(), 112u * c.taken);
        EXPECT_EQ(got, want);
        EXPECT_EQ(filledCount(), 7 - c.taken);
        // Eight buffers and seven deliveries leave one free, and each record taken returns one
        // more.
        EXPECT_EQ(freeCount(), 1 + c.taken);
        if (c.taken < 7) {
            // Records leave from the front, so whenever some are left the newest must still be at
            // the back.
            EXPECT_EQ(filledRecords().back(), traceRecord(payload(100, 6)));
        }
        TearDown();
    }
}

TEST_F(TraceProvider, DrainCountDoesNotOverflowForOneByteBuffers) {
    startPool(4, 1);
    for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(deliver(payload(1, i)), JVMTI_ERROR_NONE);
    // INT_MAX - 1 is the neighbouring case: its count comes to exactly INT_MAX, the largest an int
    // can hold.
    for (jint maxBytes : {INT_MAX, INT_MAX - 1}) {
        SCOPED_TRACE(maxBytes);
        // INT_MAX / 1 + 1 records: more than an int holds, capped, not wrapped.
        EXPECT_EQ(drain(maxBytes),
                  concat({traceRecord(payload(1, 0)), traceRecord(payload(1, 1)), traceRecord(payload(1, 2))}));
        // Refills the queue, as the drain above emptied it and the next limit needs the same three
        // records.
        for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(deliver(payload(1, i)), JVMTI_ERROR_NONE);
    }
}

// Hand-made records of a size the stand-in never allocates: only the
// bookkeeping of the drain touches them.
TEST_F(TraceProvider, RecordsThatCannotFitInOneArrayAreNotTaken) {
    const jint huge = INT_MAX - 20;  // wrapped: INT_MAX - 8, the longest array
    static unsigned char tiny[16];
    // Each record claims huge + 12 = INT_MAX - 8 bytes. Adding the 16 bytes of a dropped record
    // gives INT_MAX + 8, which is why the sum has to be formed in a type wider than int.
    TraceBuffer records[2] = {{jlong(huge) + 12, tiny, nullptr}, {jlong(huge) + 12, tiny, nullptr}};
    traceData.bufferSize = huge;
    queuePut(&traceData.filledQueue, &records[0]);
    queuePut(&traceData.filledQueue, &records[1]);
    traceData.droppedCount = 3;
    // With a dropped-buffers record in front not even one record fits.
    EXPECT_EQ(drain(INT_MAX), droppedRecord(3));
    EXPECT_EQ(filledCount(), 2);
    // Without it one would fit, but not two: one is taken. The stand-in
    // refuses the array, so it is given up and counted.
    fakevm::failJniCallAt("NewByteArray", 1);
    // The limit alone would allow INT_MAX / huge + 1 = 2 records, so it is the array length that
    // holds the drain to one.
    EXPECT_EQ(drainArray(INT_MAX), nullptr);
    fakevm::jni()->ExceptionClear();
    EXPECT_EQ(filledCount(), 1);
    EXPECT_EQ(freeCount(), 1);
    EXPECT_EQ(traceData.droppedCount, 1);
    // The queues still point at records on this function's stack, so they must be emptied before
    // it returns.
    traceData = TraceUserData{};
}

// When the array cannot be created, the records already taken are lost, but their buffers go back
// to the free queue and the loss is added to the drop count. The drops that were about to be
// reported are put back as well, so the next drain reports 2 + 3 = 5.
TEST_F(TraceProvider, ArrayFailureReturnsBuffersAndReportsLossNextTime) {
    startPool(4, 30);
    TraceBuffer *held = queueGet(&traceData.freeQueue, 1);  // both queues empty for 2 deliveries
    TraceBuffer *rest = queueGet(&traceData.freeQueue, 3);
    ASSERT_EQ(deliver(payload(30, 0)), JVMTI_ERROR_NONE);
    ASSERT_EQ(deliver(payload(30, 0)), JVMTI_ERROR_NONE);
    // This puts back the whole chain of three buffers in one call; the fourth stays held, which is
    // why only 3 are free after the failed drain.
    queuePut(&traceData.freeQueue, rest);
    for (unsigned i = 1; i <= 3; ++i) ASSERT_EQ(deliver(payload(30, i)), JVMTI_ERROR_NONE);
    fakevm::failJniCallAt("NewByteArray", 1);
    jbyteArray a = reinterpret_cast<jbyteArray>(1);
    std::string err = fakevm::captureStderr([&] { a = drainArray(1000); });
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fakevm::exceptionPending());
    fakevm::jni()->ExceptionClear();
    EXPECT_EQ(filledCount(), 0);
    EXPECT_EQ(freeCount(), 3);
    EXPECT_EQ(traceData.droppedCount, 5);  // 2 drops + 3 records given up
    queuePut(&traceData.freeQueue, held);
    ASSERT_EQ(deliver(payload(30, 9)), JVMTI_ERROR_NONE);
    EXPECT_EQ(drain(1000), concat({droppedRecord(5), traceRecord(payload(30, 9))}));
}

// The dropped record and the trace records are copied separately. If the first copy fails, its 16
// bytes stay zero, the exception is cleared, and the trace record still lands at offset 16.
TEST_F(TraceProvider, ExceptionWritingDroppedRecordStillCopiesRecords) {
    startPool(1, 10);
    ASSERT_EQ(deliver(payload(10, 1)), JVMTI_ERROR_NONE);
    ASSERT_EQ(deliver(payload(10, 2)), JVMTI_ERROR_NONE);  // overwrites: one drop
    fakevm::failJniCallAt("SetByteArrayRegion", 1, "java/lang/ArrayIndexOutOfBoundsException");
    jbyteArray a = nullptr;
    std::string err = fakevm::captureStderr([&] { a = drainArray(1000); });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err.rfind("lumivane: getTraceBuffers exception caught while writing dropped buffers message.\n", 0), 0u)
        << err;
    EXPECT_NE(err.find("java.lang.ArrayIndexOutOfBoundsException"), std::string::npos);
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(fakevm::primitiveArrayBytes(a), concat({Bytes(16, 0), traceRecord(payload(10, 2))}));
    EXPECT_EQ(freeCount(), 1);
}

// Each record is 10 + 12 = 22 bytes. The second copy fails and the third is not attempted, so the
// array keeps its full length with 44 zero bytes at the end. All three buffers are returned,
// including the one never copied.
TEST_F(TraceProvider, ExceptionCopyingRecordsStopsCopyAndReturnsAllBuffers) {
    startPool(3, 10);
    for (unsigned i = 1; i <= 3; ++i) ASSERT_EQ(deliver(payload(10, i)), JVMTI_ERROR_NONE);
    fakevm::failJniCallAt("SetByteArrayRegion", 2, "java/lang/ArrayIndexOutOfBoundsException");
    jbyteArray a = nullptr;
    std::string err = fakevm::captureStderr([&] { a = drainArray(1000); });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err.rfind("lumivane: getTraceBuffers exception caught while copying buffers.\n", 0), 0u) << err;
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(fakevm::primitiveArrayBytes(a), concat({traceRecord(payload(10, 1)), Bytes(44, 0)}));
    EXPECT_EQ(fakevm::trace::arrayCopies(), 2);
    EXPECT_EQ(freeCount(), 3);
    EXPECT_EQ(filledCount(), 0);
}

// A drain of large records gives the copied buffers back in parts while it
// still copies the rest (512 KiB or more a part: here two records), so that
// deliveries meanwhile find free buffers; a part whose monitor entry fails
// leaves circulation and the copy goes on.
struct PartsCase {
    const char *name;
    long failEnter;  // the drain's n-th monitor entry fails (0: none)
    // The length of the free queue at each exit of the drain's monitor, beginning with the exit
    // after the records were taken.
    std::vector<int> wantFreeAtExits;
    const char *wantErr;
    int wantFree;
};

// Two records come to 2 * (262144 + 12) = 524312 bytes, just over 512 KiB, so six records go back
// in three parts. With the second entry failing, the first part's two buffers are lost to the pool
// and the later parts bring it only to 4, yet the returned bytes are complete.
TEST_F(TraceProvider, CopiedBuffersReturnInPartsDuringTheCopy) {
    const jint kLength = 256 << 10;
    const PartsCase cases[] = {
        {"no fault", 0, {0, 2, 4, 6}, "", 6},
        {"second entry fails",
         2,
         {0, 2, 4},
         "lumivane: getTraceBuffers unable to enter raw monitor to queue buffers.\n",
         4},
    };
    for (const PartsCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        startPool(6, kLength);
        for (unsigned i = 1; i <= 6; ++i) ASSERT_EQ(deliver(payload(size_t(kLength), i)), JVMTI_ERROR_NONE);
        std::vector<int> freeAtExits;
        fakevm::setRawMonitorHook([&](fakevm::MonitorOp op, jrawMonitorID m) {
            if (op == fakevm::MON_EXIT && m == traceData.monitor) freeAtExits.push_back(freeCount());
        });
        fakevm::trace::watchMonitorDuringArrayCopies(traceData.monitor);
        if (c.failEnter > 0) fakevm::failMonitorOpAt(fakevm::MON_ENTER, c.failEnter, JVMTI_ERROR_INVALID_MONITOR);
        Bytes got;
        std::string err = fakevm::captureStderr([&] { got = drain(INT32_MAX); });
        // The hook captures locals of this loop round by reference, so it has to be removed before
        // they go out of scope.
        fakevm::setRawMonitorHook(nullptr);
        Bytes want;
        for (unsigned i = 1; i <= 6; ++i) want = concat({want, traceRecord(payload(size_t(kLength), i))});
        EXPECT_EQ(got, want);
        EXPECT_EQ(err, c.wantErr);
        EXPECT_EQ(freeAtExits, c.wantFreeAtExits);
        EXPECT_EQ(freeCount(), c.wantFree);
        EXPECT_EQ(filledCount(), 0);
        EXPECT_EQ(fakevm::trace::arrayCopiesUnderMonitor(), 0);
        TearDown();
    }
}

struct DrainMonitorCase {
    const char *name;
    fakevm::MonitorOp op;
    long nth;
    const char *wantErr;
    // When this is false, the drain is expected to return an empty array.
    bool wantRecord;  // the array holds the queued record
    int wantFilled, wantFree;
    jint wantDropped;
};

// Only a failed first entry keeps the records back: the queued record and the drop count stay for
// a later drain. After a failed exit the drain carries on as usual. If the entry to give buffers
// back fails, the data still reaches the caller, but that one buffer is gone from the pool, so 1
// of 2 is free.
TEST_F(TraceProvider, DrainMonitorFaults) {
    const DrainMonitorCase cases[] = {
        {"enter to get", fakevm::MON_ENTER, 1,
         "lumivane: getTraceBuffers unable to enter raw monitor to get buffers.\n", false, 1, 1, 1},
        {"exit after get", fakevm::MON_EXIT, 1,
         "lumivane: getTraceBuffers unable to exit raw monitor to get buffers.\n", true, 0, 2, 0},
        {"enter to queue", fakevm::MON_ENTER, 2,
         "lumivane: getTraceBuffers unable to enter raw monitor to queue buffers.\n", true, 0, 1, 0},
        {"exit after queue", fakevm::MON_EXIT, 2,
         "lumivane: getTraceBuffers unable to exit raw monitor to queue buffers.\n", true, 0, 2, 0},
    };
    for (const DrainMonitorCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        startPool(2, 10);
        ASSERT_EQ(deliver(payload(10, 1)), JVMTI_ERROR_NONE);
        // Set by hand so that each case also shows whether the drop count was consumed or kept.
        traceData.droppedCount = 1;
        fakevm::failMonitorOpAt(c.op, c.nth, JVMTI_ERROR_INVALID_MONITOR);
        Bytes got;
        std::string err = fakevm::captureStderr([&] { got = drain(1000); });
        EXPECT_EQ(err, c.wantErr);
        EXPECT_EQ(got, c.wantRecord ? concat({droppedRecord(1), traceRecord(payload(10, 1))}) : Bytes{});
        EXPECT_EQ(filledCount(), c.wantFilled);
        EXPECT_EQ(freeCount(), c.wantFree);
        EXPECT_EQ(traceData.droppedCount, c.wantDropped);
        TearDown();
    }
}

// With one buffer, the first of three deliveries fills it and the other two overwrite it. The
// first drain fixes the snapshot at 2; the second round raises the running totals to 4 dropped and
// 2 not dropped, but must leave the snapshot alone. With counting off, all of these stay 0.
TEST_F(TraceProvider, FirstDrainSnapshotsDropsWhenCounting) {
    for (int counting = 0; counting <= 1; ++counting) {
        SCOPED_TRACE(counting);
        SetUp();
        countDroppedBuffers = counting;
        startPool(1, 10);
        for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(deliver(payload(10, i)), JVMTI_ERROR_NONE);  // 2 drops
        drain(1000);
        EXPECT_EQ(firstConnectionMade.load(), counting);
        EXPECT_EQ(buffersDroppedBeforeFirstConnection, counting ? 2u : 0u);
        for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(deliver(payload(10, i)), JVMTI_ERROR_NONE);  // 2 more
        drain(1000);
        EXPECT_EQ(buffersDroppedBeforeFirstConnection, counting ? 2u : 0u);
        EXPECT_EQ(buffersDropped, counting ? 4u : 0u);
        EXPECT_EQ(buffersNotDropped, counting ? 2u : 0u);
        TearDown();
    }
}

// The fourth delivery overwrites the oldest of three records, so the drain makes four copies: one
// dropped record of 16 bytes and three records of 22. None may run while the monitor is held, or
// deliveries would have to wait for the copying.
TEST_F(TraceProvider, ArrayCopiesRunWithoutTheMonitor) {
    startPool(3, 10);
    fakevm::trace::watchMonitorDuringArrayCopies(traceData.monitor);
    for (unsigned i = 0; i < 4; ++i) ASSERT_EQ(deliver(payload(10, i)), JVMTI_ERROR_NONE);
    EXPECT_EQ(drain(1000).size(), 16u + 3 * 22u);
    EXPECT_EQ(fakevm::trace::arrayCopies(), 4);
    EXPECT_EQ(fakevm::trace::arrayCopiesUnderMonitor(), 0);
}

// ---- start-up and the stand-in's extension list ----------------------------------

TEST(TraceStartup, StartupPreparesQueuesWhenTheVMOffersSubscription) {
    for (int offered = 0; offered <= 1; ++offered) {
        SCOPED_TRACE(offered);
        fakevm::reset();
        // The extensions have to be in place before agentStart, because that is where the agent
        // looks for them and creates the monitor.
        if (offered) fakevm::trace::install();
        resetAgentGlobalsForTest();
        resetTraceStateForTest();
        char options[] = "";
        agentStart(fakevm::vm(), options, nullptr, 2);
        EXPECT_EQ(isAvailable(), offered ? JNI_TRUE : JNI_FALSE);
        EXPECT_EQ(traceData.monitor != nullptr, offered == 1);
        if (offered) {
            EXPECT_EQ(fakevm::rawMonitorName(traceData.monitor), "Lumivane trace buffer queue monitor");
            EXPECT_TRUE(start(300, 88));
            EXPECT_EQ(deliver(payload(88, 4)), JVMTI_ERROR_NONE);
            // A limit of 0 still takes one record, as 0 / 88 + 1 is 1.
            EXPECT_EQ(drain(0), traceRecord(payload(88, 4)));
        }
        resetTraceStateForTest();
        resetAgentGlobalsForTest();
    }
}

// ---- allocation-failure sweeps ---------------------------------------------------

TEST(TraceSweep, Start) {
    int faulted = fakevm::allocationSweep(
        [](bool faultHit) {
            std::string err;
            jboolean ok = JNI_FALSE;
            err = fakevm::captureStderr([&] { ok = start(1000, 88); });
            // A pool one buffer short is still a pool: start answers true.
            EXPECT_TRUE(ok);
            EXPECT_EQ(freeCount(), faultHit ? 9 : 10);
            EXPECT_EQ(err.empty(), !faultHit) << err;
            // The pool outlives the call by design; give it back so the sweep
            // can see that nothing else was left behind.
            freeChain(queueGet(&traceData.freeQueue, 100));
        },
        [] { ASSERT_EQ(freshTraceVM(), JVMTI_ERROR_NONE); });
    EXPECT_EQ(faulted, 20);
    resetTraceStateForTest();
    resetAgentGlobalsForTest();
}

TEST(TraceSweep, Drain) {
    int faulted = fakevm::allocationSweep(
        [](bool) {
            Bytes got = drain(1000);
            EXPECT_EQ(got, concat({droppedRecord(1), traceRecord(payload(10, 2))}));
        },
        [] {
            ASSERT_EQ(freshTraceVM(), JVMTI_ERROR_NONE);
            // A budget of 22 is exactly one buffer of 10 + 12 bytes, so the second delivery below
            // overwrites the first and leaves one drop to report.
            ASSERT_TRUE(start(22, 10));
            ASSERT_EQ(deliver(payload(10, 1)), JVMTI_ERROR_NONE);
            ASSERT_EQ(deliver(payload(10, 2)), JVMTI_ERROR_NONE);
        });
    // The drain asks JVMTI for no memory at all.
    EXPECT_EQ(faulted, 0);
    resetTraceStateForTest();
    resetAgentGlobalsForTest();
}

// The other natives ask JVMTI for no memory either; the sweep still checks
// that they leave no block, string or array elements behind.
TEST(TraceSweep, NativesWithoutAllocations) {
    const Bytes block = payload(40, 3);
    const std::pair<const char *, std::function<void()>> natives[] = {
        {"isTraceSubscriberAvailable", [] { EXPECT_EQ(isAvailable(), JNI_TRUE); }},
        {"flushTraceBuffers",
         [] {
             int before = fakevm::trace::state().flushCalls;
             flush();
             EXPECT_EQ(fakevm::trace::state().flushCalls, before + 1);
         }},
        {"getTraceMetadata",
         [&] {
             jbyteArray a = metadataArray();
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(fakevm::primitiveArrayBytes(a), block);
         }},
    };
    for (const auto &native : natives) {
        SCOPED_TRACE(native.first);
        int faulted = fakevm::allocationSweep([&](bool) { native.second(); },
                                              [&] {
                                                  // Each run gets a new VM, so the metadata has to be
                                                  // set again here rather than once before the sweep.
                                                  ASSERT_EQ(freshTraceVM(), JVMTI_ERROR_NONE);
                                                  fakevm::trace::setMetadata(block);
                                              });
        EXPECT_EQ(faulted, 0);
    }
    resetTraceStateForTest();
    resetAgentGlobalsForTest();
}

}  // namespace
