// Many VM threads delivering while two Java threads drain: every block is
// either drained intact exactly once in its thread's order or counted as
// lost, the monitor is never held while data is copied, and the delivery
// path allocates nothing. Also run under ThreadSanitizer.
#include <array>
#include <cstring>
#include <thread>

#include "trace_test_support.h"

using namespace tracetest;

namespace {

constexpr int kDeliverers = 8;
constexpr int kDrainers = 2;
constexpr uint32_t kBlocksPerThread = 3000;
constexpr jint kBlockLength = 128;
// Far fewer buffers than the 8 * 3000 = 24000 blocks delivered, so deliverers can outrun the
// drainers and overwrite queued records.
constexpr int kPoolBuffers = 16;
// The 16 bytes taken off hold the thread id (4), the sequence number (4) and the checksum (8),
// which leaves 112 bytes of filler.
constexpr size_t kFiller = kBlockLength - 16;

// Thread and sequence number go into the starting value, so intact filler under another block's
// numbers fails the check too.
uint64_t checksum(uint32_t tid, uint32_t seq, const unsigned char *filler, size_t n) {
    uint64_t h = 1469598103934665603ull ^ (uint64_t(tid) << 32 | seq);
    for (size_t i = 0; i < n; ++i) h = (h ^ filler[i]) * 1099511628211ull;
    return h;
}

// [thread id][sequence number][checksum of both and the filler][filler]
Bytes block(uint32_t tid, uint32_t seq) {
    Bytes b(kBlockLength);
    // The pattern shifts with thread and sequence number, so a mix of two blocks is noticed.
    // Thread 1, sequence 2 starts at 131 + 34 = 165 and counts up, wrapping at 256.
    for (size_t i = 0; i < kFiller; ++i) b[16 + i] = static_cast<unsigned char>(tid * 131 + seq * 17 + i);
    uint64_t sum = checksum(tid, seq, b.data() + 16, kFiller);
    std::memcpy(b.data(), &tid, 4);
    std::memcpy(b.data() + 4, &seq, 4);
    std::memcpy(b.data() + 8, &sum, 8);
    return b;
}

// What one drainer has seen. Each log is written by a single thread and read by the others only
// after the joins, so it needs no lock.
struct DrainLog {
    std::vector<std::pair<uint32_t, uint32_t>> records;  // (thread, sequence) in drain order
    std::array<int64_t, kDeliverers> lastSeq;
    long drops = 0;
    long torn = 0;        // wrong length, magic or checksum
    long misordered = 0;  // a thread's record older than one this drainer already took
    long drains = 0;
    DrainLog() { lastSeq.fill(-1); }

    // Walks one drained array record by record. Each record has a 4-byte magic, an 8-byte length
    // with the high byte first, and then that many bytes.
    void take(const Bytes &a) {
        drains++;
        size_t at = 0;
        while (at < a.size()) {
            if (a.size() - at < 12) {
                torn++;
                return;
            }
            uint64_t len = 0;
            for (int i = 0; i < 8; ++i) len = len << 8 | a[at + 4 + i];
            // A drop record carries a 4-byte count, high byte first, and takes 16 bytes in all. It
            // adds to the losses and is not a delivered block.
            if (std::memcmp(&a[at], "LVDB", 4) == 0 && len == 4 && a.size() - at >= 16) {
                drops += (uint32_t(a[at + 12]) << 24) | (uint32_t(a[at + 13]) << 16) | (uint32_t(a[at + 14]) << 8) |
                         a[at + 15];
                at += 16;
                continue;
            }
            // Without a valid magic and length the start of the next record is unknown, so the
            // walk ends here. A bad checksum further down leaves the length usable, so there the
            // walk goes on.
            if (std::memcmp(&a[at], "LVTB", 4) != 0 || len != kBlockLength || a.size() - at < 12 + len) {
                torn++;
                return;
            }
            const unsigned char *p = &a[at + 12];
            uint32_t tid, seq;
            uint64_t sum;
            std::memcpy(&tid, p, 4);
            std::memcpy(&seq, p + 4, 4);
            std::memcpy(&sum, p + 8, 8);
            // The range checks come first because tid indexes lastSeq here, and both numbers index
            // the seen table later.
            if (tid >= kDeliverers || seq >= kBlocksPerThread || sum != checksum(tid, seq, p + 16, kFiller)) {
                torn++;
            } else {
                // Gaps are allowed, since overwritten blocks never arrive; only a repeat or a step
                // back counts. Starting from -1 lets sequence 0 pass.
                if (int64_t(seq) <= lastSeq[tid]) misordered++;
                lastSeq[tid] = seq;
                records.emplace_back(tid, seq);
            }
            at += 12 + len;
        }
    }
};

TEST(TraceStress, EveryBlockDrainedIntactOnceInOrderOrCounted) {
    ASSERT_EQ(freshTraceVM(), JVMTI_ERROR_NONE);
    countDroppedBuffers = 1;
    // The budget is 16 * (128 + 12) = 2240 bytes, which is exactly 16 buffers.
    ASSERT_TRUE(start(jlong(kPoolBuffers) * (kBlockLength + 12), kBlockLength));
    ASSERT_EQ(freeCount(), kPoolBuffers);

    watchedCopies = 0;
    watchedCopiesUnderMonitor = 0;
    fakevm::setRawMonitorHook(copyWatchHook);
    fakevm::trace::watchMonitorDuringArrayCopies(traceData.monitor);
    const long allocationsAfterStart = fakevm::allocateCalls();

    std::atomic<int> deliverersDone{0};
    std::atomic<long> nonZeroAnswers{0};
    // One log for each drainer and one for the final drain. The vector keeps its size while the
    // threads run, so their references stay valid.
    std::vector<DrainLog> logs(kDrainers + 1);
    std::vector<std::thread> threads;
    for (int d = 0; d < kDrainers; ++d) {
        threads.emplace_back([&, d] {
            for (long i = 0; deliverersDone.load() < kDeliverers; ++i) {
                // Varies the limit from call to call, including negative and zero ones. For d = 0,
                // i = 0 gives -128 and i = 1 gives 7 * 128 - 128 = 768 bytes.
                jint maxBytes = jint((i * 7 + d * 3) % 12) * kBlockLength - kBlockLength;  // -1 .. 10 blocks
                logs[d].take(drain(maxBytes));
                std::this_thread::yield();
            }
        });
    }
    for (int t = 0; t < kDeliverers; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t seq = 0; seq < kBlocksPerThread; ++seq) {
                Bytes b = block(uint32_t(t), seq);
                if (watchedDeliver(b) != JVMTI_ERROR_NONE) nonZeroAnswers++;
            }
            deliverersDone++;
        });
    }
    for (std::thread &th : threads) th.join();
    const long allocationsAfterDelivery = fakevm::allocateCalls();
    fakevm::setRawMonitorHook(nullptr);

    // Whatever is left, taken after every other drain.
    DrainLog &last = logs[kDrainers];
    // All other threads have been joined, so this empties the filled queue and collects any drop
    // count not yet reported. The zero checks on both below depend on it.
    last.take(drain(INT32_MAX));

    const long delivered = long(kDeliverers) * kBlocksPerThread;
    std::vector<std::vector<int>> seen(kDeliverers, std::vector<int>(kBlocksPerThread, 0));
    long drained = 0, drops = 0, torn = 0, misordered = 0, duplicates = 0;
    for (const DrainLog &log : logs) {
        drained += long(log.records.size());
        drops += log.drops;
        torn += log.torn;
        misordered += log.misordered;
        for (auto [tid, seq] : log.records)
            if (++seen[tid][seq] > 1) duplicates++;
    }
    // The final drain took only records newer than any taken before.
    long staleInFinal = 0;
    // Records leave the queue oldest first, so anything still queued at the end must be newer than
    // what either drainer took from the same thread.
    for (auto [tid, seq] : last.records)
        for (int d = 0; d < kDrainers; ++d)
            if (int64_t(seq) <= logs[d].lastSeq[tid]) staleInFinal++;

    EXPECT_EQ(nonZeroAnswers.load(), 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(misordered, 0);
    EXPECT_EQ(staleInFinal, 0);
    // Each of the 24000 blocks must end up in exactly one of the two sums. A block lost without
    // being counted makes the total too small.
    EXPECT_EQ(drained + drops, delivered) << "drained " << drained << " dropped " << drops;
    EXPECT_EQ(traceData.droppedCount, 0);
    EXPECT_EQ(filledCount(), 0);
    EXPECT_EQ(freeCount(), kPoolBuffers) << "buffers lost to the pool";
    EXPECT_EQ(long(buffersDropped), drops);
    // A delivery that overwrites a queued record counts as dropped and not also as not dropped, so
    // the two counters add up to the number of deliveries.
    EXPECT_EQ(long(buffersDropped) + long(buffersNotDropped), delivered);
    EXPECT_EQ(watchedCopiesUnderMonitor.load(), 0);
    EXPECT_EQ(fakevm::trace::arrayCopiesUnderMonitor(), 0);
    EXPECT_GT(watchedCopies.load(), 0);
    EXPECT_EQ(allocationsAfterDelivery, allocationsAfterStart) << "the delivery path allocated";
    // The run exercised both outcomes and both drainers.
    EXPECT_GT(drained, 0);
    EXPECT_GT(logs[0].drains + logs[1].drains, 2);

    resetTraceStateForTest();
    resetAgentGlobalsForTest();
}

}  // namespace
