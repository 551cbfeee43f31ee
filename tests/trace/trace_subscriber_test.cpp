// The trace subscriber on the stand-in VM: record bytes, overwrite of the
// oldest record, drop accounting, blocks of the wrong length, monitor faults.
#include "trace_test_support.h"

using namespace tracetest;

namespace {

class TraceSubscriber : public TraceTest {};

TEST_F(TraceSubscriber, RecordOfAThousandByteBlock) {
    startPool(2, 1000);
    Bytes block = payload(1000, 3);
    long allocations = fakevm::allocateCalls();
    std::string err = fakevm::captureStderr([&] { EXPECT_EQ(deliver(block), JVMTI_ERROR_NONE); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::allocateCalls(), allocations);
    ASSERT_EQ(filledCount(), 1);
    TraceBuffer *rec = traceData.filledQueue.head;
    EXPECT_EQ(rec->size, 1012);
    // The magic followed by the payload length as eight bytes, high byte first: 1000 is 0x3E8. The
    // length leaves out the 12 header bytes, whereas rec->size includes them.
    const unsigned char header[12] = {'L', 'V', 'T', 'B', 0, 0, 0, 0, 0, 0, 0x03, 0xE8};
    EXPECT_EQ(Bytes(rec->data, rec->data + 12), Bytes(header, header + 12));
    EXPECT_EQ(Bytes(rec->data, rec->data + rec->size), traceRecord(block));
}

// Counting on or off: which counters each kind of delivery moves.
struct CountCase {
    const char *name;
    int poolBuffers;
    int deliveriesBefore;  // records queued before the delivery under test
    bool holdEveryBuffer;  // take every buffer out of both queues first
    int wantFilled, wantFree;
    jint wantDropped;
    uint32_t wantNotDroppedCounted, wantDroppedCounted;
    const char *wantErr;
};

TEST_F(TraceSubscriber, DropAccountingWithCountingOnAndOff) {
    // In the overwrite case three deliveries fill the pool of three and the fourth reuses the
    // oldest record. The filled count stays at 3, one drop is recorded, and the not-dropped
    // counter stays at 3.
    const CountCase cases[] = {
        {"free buffer", 4, 0, false, 1, 3, 0, 1, 0, ""},
        {"overwrite oldest", 3, 3, false, 3, 0, 1, 3, 1, ""},
        {"both queues empty", 1, 0, true, 0, 0, 1, 0, 1,
         "lumivane: traceSubscriber unable to obtain memory to copy trace buffer.\n"},
    };
    for (int counting = 0; counting <= 1; ++counting) {
        for (const CountCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (counting ? ", counting" : ", not counting"));
            // SetUp and TearDown are called by hand around each case so that cases do not share a
            // pool. The framework also calls both around the whole test, so they must bear being
            // repeated.
            SetUp();
            countDroppedBuffers = counting;
            startPool(c.poolBuffers, 40);
            for (int i = 0; i < c.deliveriesBefore; ++i) ASSERT_EQ(deliver(payload(40, i)), JVMTI_ERROR_NONE);
            TraceBuffer *held = nullptr;
            // The count is larger than the pool, so every free buffer is detached. Nothing has
            // been delivered yet in this case, so the filled queue is empty as well.
            if (c.holdEveryBuffer) held = queueGet(&traceData.freeQueue, 1000);
            Bytes block = payload(40, 99);
            jvmtiError rc = JVMTI_ERROR_INTERNAL;
            std::string err = fakevm::captureStderr([&] { rc = deliver(block); });
            EXPECT_EQ(rc, JVMTI_ERROR_NONE);
            EXPECT_EQ(err, c.wantErr);
            EXPECT_EQ(filledCount(), c.wantFilled);
            EXPECT_EQ(freeCount(), c.wantFree);
            EXPECT_EQ(traceData.droppedCount, c.wantDropped);
            // The switch governs only these two counters. traceData.droppedCount, checked above,
            // moves whether counting is on or off.
            EXPECT_EQ(buffersNotDropped, counting ? c.wantNotDroppedCounted : 0u);
            EXPECT_EQ(buffersDropped, counting ? c.wantDroppedCounted : 0u);
            if (c.wantFilled > 0) {
                EXPECT_EQ(filledRecords().back(), traceRecord(block));
            }
            // Puts the held buffers back before TearDown so that they belong to the pool again. In
            // the other cases held is null, and appending an empty chain changes nothing.
            queuePut(&traceData.freeQueue, held);
            TearDown();
        }
    }
}

TEST_F(TraceSubscriber, OverwriteKeepsOrderWithNewestLast) {
    startPool(3, 16);
    // The fourth delivery replaces record 1 and the fifth replaces record 2, which leaves 3, 4 and
    // 5 and a drop count of 2.
    for (unsigned i = 1; i <= 5; ++i) ASSERT_EQ(deliver(payload(16, i)), JVMTI_ERROR_NONE);
    EXPECT_EQ(filledRecords(), (std::vector<Bytes>{traceRecord(payload(16, 3)), traceRecord(payload(16, 4)),
                                                   traceRecord(payload(16, 5))}));
    EXPECT_EQ(traceData.droppedCount, 2);
    EXPECT_EQ(traceData.filledQueue.tail->next, nullptr);
}

TEST_F(TraceSubscriber, BlockOfAnotherLengthIsDroppedAndCounted) {
    countDroppedBuffers = 1;
    startPool(2, 32);
    ASSERT_EQ(deliver(payload(32, 1)), JVMTI_ERROR_NONE);
    // One byte too long, one too short, empty, far too long, and negative. They all go to the same
    // pool, so the drop counters grow by one each time.
    const jlong lengths[] = {33, 31, 0, 1 << 20, -1};
    jint drops = 0;
    for (jlong length : lengths) {
        SCOPED_TRACE(length);
        // The payload has at least one byte, so data() points at real storage even when the length
        // passed on is zero or negative.
        Bytes block = payload(length > 0 ? static_cast<size_t>(length) : 1, 7);
        jvmtiError rc = JVMTI_ERROR_INTERNAL;
        std::string err = fakevm::captureStderr([&] { rc = fakevm::trace::deliver(block.data(), length); });
        EXPECT_EQ(rc, JVMTI_ERROR_NONE);
        EXPECT_EQ(err, "lumivane: traceSubscriber dropped a trace buffer of " + std::to_string(length) +
                           " bytes; the trace buffers hold 32 bytes.\n");
        EXPECT_EQ(traceData.droppedCount, ++drops);
        EXPECT_EQ(buffersDropped, static_cast<uint32_t>(drops));
        // Nothing was overwritten or taken: the queued record is intact.
        EXPECT_EQ(filledRecords(), std::vector<Bytes>{traceRecord(payload(32, 1))});
        EXPECT_EQ(freeCount(), 1);
    }
    // Only the first delivery, the one with the matching length, was stored.
    EXPECT_EQ(buffersNotDropped, 1u);
}

// A pool for a negative buffer length has buffers shorter than a record
// header; a delivery claiming that same negative length must not be written.
TEST_F(TraceSubscriber, NegativeLengthIsDroppedEvenWhenItMatchesTheBufferLength) {
    // With the 12 header bytes added, these lengths give buffers of 7, 1 and 11 bytes, too small
    // even for the header. The delivered length equals the pool's, so comparing the two for
    // equality would not stop the write.
    for (jint length : {-5, -11, -1}) {
        SCOPED_TRACE(length);
        SetUp();
        startPool(2, length);
        unsigned char block[16] = {};
        jvmtiError rc = JVMTI_ERROR_INTERNAL;
        std::string err = fakevm::captureStderr([&] { rc = fakevm::trace::deliver(block, length); });
        EXPECT_EQ(rc, JVMTI_ERROR_NONE);
        EXPECT_EQ(err, "lumivane: traceSubscriber dropped a trace buffer of " + std::to_string(length) +
                           " bytes; the trace buffers hold " + std::to_string(length) + " bytes.\n");
        EXPECT_EQ(filledCount(), 0);
        EXPECT_EQ(freeCount(), 2);
        EXPECT_EQ(traceData.droppedCount, 1);
        TearDown();
    }
}

// One failing monitor call and the state expected after it. A delivery enters and exits twice,
// first to take a buffer and then to queue the filled one, so nth picks the pass.
struct MonitorFaultCase {
    const char *name;
    fakevm::MonitorOp op;
    long nth;  // counted from the delivery
    const char *wantErr;
    int wantFilled, wantFree;
    jint wantDropped;
};

TEST_F(TraceSubscriber, MonitorFaults) {
    // When the first enter fails, no buffer is taken and both stay free. When either exit fails,
    // the problem is reported but the record is still queued.
    const MonitorFaultCase cases[] = {
        {"enter to take", fakevm::MON_ENTER, 1,
         "lumivane: traceSubscriber unable to enter raw monitor to obtain free buffer.\n"
         "lumivane: traceSubscriber unable to obtain memory to copy trace buffer.\n",
         0, 2, 0},
        {"exit after take", fakevm::MON_EXIT, 1,
         "lumivane: traceSubscriber unable to exit raw monitor to obtain free buffer.\n", 1, 1, 0},
        {"enter to queue", fakevm::MON_ENTER, 2,
         "lumivane: traceSubscriber unable to enter raw monitor to queue copied buffer.\n", 0, 1, 0},
        {"exit after queue", fakevm::MON_EXIT, 2,
         "lumivane: traceSubscriber unable to exit raw monitor to queue copied buffer.\n", 1, 1, 0},
    };
    for (const MonitorFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        countDroppedBuffers = 1;
        startPool(2, 8);
        fakevm::failMonitorOpAt(c.op, c.nth, JVMTI_ERROR_INVALID_MONITOR);
        jvmtiError rc = JVMTI_ERROR_INTERNAL;
        std::string err = fakevm::captureStderr([&] { rc = deliver(payload(8, 1)); });
        // The VM is told that the delivery succeeded whichever monitor call fails; the fault shows
        // only in the messages.
        EXPECT_EQ(rc, JVMTI_ERROR_NONE);
        EXPECT_EQ(err, c.wantErr);
        EXPECT_EQ(filledCount(), c.wantFilled);
        EXPECT_EQ(freeCount(), c.wantFree);
        EXPECT_EQ(traceData.droppedCount, c.wantDropped);
        // Counting is switched on here, so this zero shows that a delivery cut short by a monitor
        // fault does not move the drop counter.
        EXPECT_EQ(buffersDropped, 0u);
        if (c.wantFilled == 1) {
            EXPECT_EQ(filledRecords()[0], traceRecord(payload(8, 1)));
        }
        TearDown();
    }
}

TEST_F(TraceSubscriber, MissingMonitorIsNeverPassedToTheVM) {
    startPool(2, 8);
    traceData.monitor = nullptr;
    long enters = fakevm::monitorOpCalls(fakevm::MON_ENTER);
    jvmtiError rc = JVMTI_ERROR_INTERNAL;
    std::string err = fakevm::captureStderr([&] { rc = deliver(payload(8, 1)); });
    EXPECT_EQ(rc, JVMTI_ERROR_NONE);
    EXPECT_EQ(err, "lumivane: traceSubscriber unable to enter raw monitor to obtain free buffer.\n"
                   "lumivane: traceSubscriber unable to obtain memory to copy trace buffer.\n");
    // The messages are the same as for a failed enter, so only the unchanged call count shows that
    // the null monitor was caught before the VM was called.
    EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_ENTER), enters);
    EXPECT_EQ(freeCount(), 2);
}

TEST_F(TraceSubscriber, CopiesWithoutTheMonitorAndWithoutAllocating) {
    startPool(2, 64);
    // These counters are shared with the stress test's helpers, so they are cleared before the
    // hook starts to report.
    watchedCopies = 0;
    watchedCopiesUnderMonitor = 0;
    fakevm::setRawMonitorHook(copyWatchHook);
    long allocations = fakevm::allocateCalls();
    long enters = fakevm::monitorOpCalls(fakevm::MON_ENTER);
    // Five deliveries into two buffers cover both paths: the first two use free buffers and the
    // last three overwrite the oldest record.
    for (unsigned i = 0; i < 5; ++i) ASSERT_EQ(watchedDeliver(payload(64, i)), JVMTI_ERROR_NONE);
    fakevm::setRawMonitorHook(nullptr);
    EXPECT_EQ(watchedCopies.load(), 5);
    EXPECT_EQ(watchedCopiesUnderMonitor.load(), 0);
    EXPECT_EQ(fakevm::allocateCalls(), allocations);
    // One pass takes a buffer and the other queues it, with the copy in between, so 5 deliveries
    // make 10 enters.
    EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_ENTER) - enters, 10);  // two passes per delivery
    // Equal totals show that each enter was matched by an exit and that the monitor is not left
    // held.
    EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_ENTER), fakevm::monitorOpCalls(fakevm::MON_EXIT));
}

}  // namespace
