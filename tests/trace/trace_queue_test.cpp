// Queue operations, pool sizing and byte order of the trace buffer pool.
#include <climits>
#include <cstring>
#include <deque>

#include "trace_test_support.h"

using namespace tracetest;

namespace {

// Buffers b0..b9 with no memory, for the pure queue operations.
struct Links {
    // Nodes are named by their index in this array, and ids() recovers that index by pointer
    // subtraction, so a queue under test may hold only nodes of the same Links object.
    TraceBuffer b[10] = {};
    // Links the nodes in the order listed and clears each next first, so a node linked earlier can
    // be used again. {1, 2, 3} gives b1 -> b2 -> b3 -> null, and an empty list gives null. An id
    // must lie in 0..9 and appear once, since a repeat would bend the chain back on itself.
    TraceBuffer *chain(std::initializer_list<int> ids) {
        TraceBuffer *first = nullptr, *last = nullptr;
        for (int id : ids) {
            b[id].next = nullptr;
            if (last)
                last->next = &b[id];
            else
                first = &b[id];
            last = &b[id];
        }
        return first;
    }
    // Builds a queue without queuePut, so that a test of queueGet can start from known links. The
    // walk leaves tail on the last node, or null when there are no nodes.
    TraceBufferQueue queue(std::initializer_list<int> ids) {
        TraceBufferQueue q{chain(ids), nullptr};
        for (TraceBuffer *t = q.head; t; t = t->next) q.tail = t;
        return q;
    }
    // Turns a chain back into ids for comparison. The guard stops after 20 steps, twice the number
    // of nodes, so a chain that loops shows up as a wrong list instead of hanging the test.
    std::vector<int> ids(const TraceBuffer *t) {
        std::vector<int> r;
        for (int guard = 0; t && guard < 20; t = t->next, ++guard) r.push_back(static_cast<int>(t - b));
        return r;
    }
};

// Checks both ends of the queue as well as its order. A stale tail would not show in a walk from
// head, yet the next append would link behind the wrong node.
void expectQueue(Links &l, const TraceBufferQueue &q, const std::vector<int> &want) {
    EXPECT_EQ(l.ids(q.head), want);
    if (want.empty()) {
        EXPECT_EQ(q.head, nullptr);
        EXPECT_EQ(q.tail, nullptr);
    } else {
        EXPECT_EQ(q.tail, &l.b[want.back()]);
        EXPECT_EQ(q.tail->next, nullptr);
    }
}

// Ids already queued, ids appended as one chain, and the order expected from head to tail.
struct PutCase {
    std::vector<int> queue, chain, want;
};

TEST(TraceQueue, PutAppendsWholeChainInOrder) {
    const PutCase cases[] = {
        {{}, {}, {}},
        {{1, 2}, {}, {1, 2}},
        {{}, {1}, {1}},
        {{}, {1, 2, 3}, {1, 2, 3}},
        {{1, 2}, {4, 5}, {1, 2, 4, 5}},
        {{1}, {2}, {1, 2}},
    };
    // Runs the same table through both ways of appending: queuePut is given only the first node,
    // while queuePutChain is also told the last one.
    for (int withLast = 0; withLast <= 1; ++withLast) {
        for (const PutCase &c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.queue) + " + " + ::testing::PrintToString(c.chain) +
                         (withLast ? " (queuePutChain)" : " (queuePut)"));
            Links l;
            TraceBufferQueue q{nullptr, nullptr};
            for (int id : c.queue) queuePut(&q, l.chain({id}));
            TraceBuffer *chain = nullptr;
            // The chain is linked from its last id to its first because chain() takes only an
            // initializer list. For {4, 5}, b5 gets a null next, then b4 points to b5 and becomes
            // the head.
            for (auto it = c.chain.rbegin(); it != c.chain.rend(); ++it) {
                l.b[*it].next = chain;
                chain = &l.b[*it];
            }
            if (withLast) {
                // An empty chain is passed as null for both first and last; calling back() on the
                // empty vector would be undefined.
                queuePutChain(&q, chain, c.chain.empty() ? nullptr : &l.b[c.chain.back()]);
            } else {
                queuePut(&q, chain);
            }
            expectQueue(l, q, c.want);
        }
    }
}

// Queue length, count asked for, and how many buffers should come off. Zero and negative counts
// take nothing, and a count beyond the length takes what there is.
struct GetCase {
    int length;
    jint count;
    int taken;
};

TEST(TraceQueue, GetDetachesOldestUpToCount) {
    const GetCase cases[] = {
        {3, 0, 0}, {3, -1, 0}, {3, INT_MIN, 0}, {0, 1, 0},       {0, 0, 0}, {3, 1, 1},
        {3, 2, 2}, {3, 3, 3},  {3, 4, 3},       {3, INT_MAX, 3}, {1, 1, 1},
    };
    for (const GetCase &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " count " + std::to_string(c.count));
        Links l;
        TraceBufferQueue q{nullptr, nullptr};
        for (int i = 1; i <= c.length; ++i) queuePut(&q, l.chain({i}));
        TraceBuffer *got = queueGet(&q, c.count);
        std::vector<int> taken, left;
        // Ids were queued in the order 1..length, so the oldest c.taken of them are the expected
        // result and the rest must stay. Length 3 with count 2 gives taken {1, 2} and left {3}.
        for (int i = 1; i <= c.length; ++i) (i <= c.taken ? taken : left).push_back(i);
        EXPECT_EQ(l.ids(got), taken);
        if (c.taken == 0) {
            EXPECT_EQ(got, nullptr);
        }
        expectQueue(l, q, left);
    }
}

TEST(TraceQueue, GetTwoOfThreeLeavesTheNewestAlone) {
    Links l;
    TraceBufferQueue q = l.queue({1, 2, 3});
    TraceBuffer *got = queueGet(&q, 2);
    ASSERT_EQ(got, &l.b[1]);
    EXPECT_EQ(got->next, &l.b[2]);
    // The detached part must end in null. If b2 still pointed to b3, whoever took the two buffers
    // would also reach one that is still queued.
    EXPECT_EQ(l.b[2].next, nullptr);
    EXPECT_EQ(q.head, &l.b[3]);
    EXPECT_EQ(q.tail, &l.b[3]);
}

// The drain's take: the same answer as queueGet, with the queue's length
// kept by every operation so that a whole queue is taken without a walk.
TEST(TraceQueue, TakeUpToAnswersAsGetAndKeepsTheLength) {
    const GetCase cases[] = {
        {3, 0, 0}, {3, -1, 0}, {0, 1, 0}, {0, 0, 0},       {3, 1, 1},
        {3, 2, 2}, {3, 3, 3},  {3, 4, 3}, {3, INT_MAX, 3}, {1, 1, 1},
    };
    for (const GetCase &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " count " + std::to_string(c.count));
        Links l;
        TraceBufferQueue q{nullptr, nullptr};
        for (int i = 1; i <= c.length; ++i) queuePut(&q, l.chain({i}));
        EXPECT_EQ(q.length, c.length);
        TraceBuffer *last = &l.b[9];
        jlong count = -1;
        TraceBuffer *got = queueTakeUpTo(&q, c.count, &last, &count);
        EXPECT_EQ(count, c.taken);
        std::vector<int> taken, left;
        for (int i = 1; i <= c.length; ++i) (i <= c.taken ? taken : left).push_back(i);
        EXPECT_EQ(l.ids(got), taken);
        EXPECT_EQ(last, c.taken == 0 ? nullptr : &l.b[c.taken]);
        expectQueue(l, q, left);
        EXPECT_EQ(q.length, static_cast<jlong>(left.size()));
    }
}

TEST(TraceQueue, LengthFollowsEveryOperation) {
    Links l;
    TraceBufferQueue q{nullptr, nullptr};
    queuePut(&q, l.chain({1, 2, 3}));
    EXPECT_EQ(q.length, 3);
    queuePutChain(&q, l.chain({4, 5}), &l.b[5], 2);
    EXPECT_EQ(q.length, 5);
    queuePutChain(&q, l.chain({6, 7}), &l.b[7]);  // counted when not given
    EXPECT_EQ(q.length, 7);
    queuePut(&q, nullptr);
    queuePutChain(&q, nullptr, nullptr, 4);
    EXPECT_EQ(q.length, 7);
    EXPECT_EQ(l.ids(queueGet(&q, 2)), (std::vector<int>{1, 2}));
    EXPECT_EQ(q.length, 5);
    TraceBuffer *last = nullptr;
    EXPECT_EQ(l.ids(queueTakeUpTo(&q, 3, &last)), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(q.length, 2);
    EXPECT_EQ(l.ids(queueTakeUpTo(&q, 2, &last)), (std::vector<int>{6, 7}));
    EXPECT_EQ(last, &l.b[7]);
    expectQueue(l, q, {});
    EXPECT_EQ(q.length, 0);
}

// A queue linked by hand carries no length: the take walks it instead of
// trusting the length and taking more than asked.
TEST(TraceQueue, TakeUpToWalksAQueueWithoutLength) {
    Links l;
    TraceBufferQueue q = l.queue({1, 2, 3});
    TraceBuffer *last = nullptr;
    jlong taken = 0;
    EXPECT_EQ(l.ids(queueTakeUpTo(&q, 2, &last, &taken)), (std::vector<int>{1, 2}));
    EXPECT_EQ(last, &l.b[2]);
    EXPECT_EQ(taken, 2);
    expectQueue(l, q, {3});
}

// The subscriber's take of one buffer: the head leaves the queue with its
// `next` untouched (the subscriber clears it after leaving the monitor).
TEST(TraceQueue, PopHeadDetachesTheOldestAndLeavesItsLink) {
    Links l;
    TraceBufferQueue q{nullptr, nullptr};
    EXPECT_EQ(queuePopHead(&q), nullptr);
    queuePut(&q, l.chain({1, 2}));
    TraceBuffer *got = queuePopHead(&q);
    EXPECT_EQ(got, &l.b[1]);
    EXPECT_EQ(got->next, &l.b[2]);
    expectQueue(l, q, {2});
    EXPECT_EQ(q.length, 1);
    EXPECT_EQ(queuePopHead(&q), &l.b[2]);
    expectQueue(l, q, {});
    EXPECT_EQ(q.length, 0);
    EXPECT_EQ(queuePopHead(&q), nullptr);
}

// A long queue of single buffers, as the subscribers build the filled one:
// the drain's take against a model, through histories that leave the marks
// behind, pass them and wrap their ring (more buffers in than marks x spacing).
struct LongQueue {
    static constexpr int kBuffers = 2000;  // reused once a history puts more
    std::vector<TraceBuffer> b = std::vector<TraceBuffer>(kBuffers, TraceBuffer{});
    int id(const TraceBuffer *t) const { return static_cast<int>(t - b.data()); }
    std::vector<int> ids(const TraceBuffer *t) const {
        std::vector<int> r;
        for (; t != nullptr && r.size() <= kBuffers; t = t->next) r.push_back(id(t));
        return r;
    }
};

struct TakeHistoryCase {
    int put;     // single buffers put before each take
    int popped;  // then popped from the head (an overwrite of the oldest)
    jint count;  // then taken with queueTakeUpTo
    int rounds;
};

TEST(TraceQueue, TakeUpToFromMarksAnswersAsTheWalk) {
    const TakeHistoryCase cases[] = {
        {40, 0, 17, 20}, {300, 1, 257, 8}, {600, 3, 257, 4}, {700, 2, 257, 3},  // queue beyond the marks' reach
        {16, 0, 15, 30}, {33, 1, 16, 30},  {20, 5, 1, 30},   {257, 0, 256, 10},
    };
    for (const TakeHistoryCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.put, c.popped, c.count, c.rounds}));
        LongQueue l;
        TraceBufferQueue q{nullptr, nullptr};
        std::deque<int> model;
        int next = 0;
        for (int r = 0; r < c.rounds; ++r) {
            for (int i = 0; i < c.put; ++i, ++next) {
                TraceBuffer *t = &l.b[next % LongQueue::kBuffers];
                ASSERT_LT(model.size(), size_t(LongQueue::kBuffers)) << "a queued buffer would be put again";
                t->next = nullptr;
                queuePutChain(&q, t, t, 1);
                model.push_back(next % LongQueue::kBuffers);
            }
            for (int i = 0; i < c.popped && !model.empty(); ++i) {
                ASSERT_EQ(l.id(queuePopHead(&q)), model.front());
                model.pop_front();
            }
            TraceBuffer *last = nullptr;
            jlong taken = -1;
            std::vector<int> got = l.ids(queueTakeUpTo(&q, c.count, &last, &taken));
            std::vector<int> want;
            for (jint i = 0; i < c.count && !model.empty(); ++i) {
                want.push_back(model.front());
                model.pop_front();
            }
            ASSERT_EQ(got, want);
            ASSERT_EQ(taken, static_cast<jlong>(want.size()));
            ASSERT_EQ(last == nullptr ? -1 : l.id(last), want.empty() ? -1 : want.back());
            ASSERT_EQ(q.length, static_cast<jlong>(model.size()));
            ASSERT_EQ(l.ids(q.head), std::vector<int>(model.begin(), model.end()));
            ASSERT_EQ(q.tail == nullptr ? -1 : l.id(q.tail), model.empty() ? -1 : model.back());
        }
    }
}

// The take of a batch that ends past a mark reads no link before the mark:
// with a link near the head cut, it still detaches the whole batch.
TEST(TraceQueue, TakeUpToDoesNotWalkTheBatch) {
    LongQueue l;
    TraceBufferQueue q{nullptr, nullptr};
    for (int i = 0; i < 400; ++i) queuePutChain(&q, &l.b[i], &l.b[i], 1);
    TraceBuffer *cut = l.b[5].next;
    l.b[5].next = nullptr;  // a walk from the head would stop at b5
    TraceBuffer *last = nullptr;
    TraceBuffer *got = queueTakeUpTo(&q, 257, &last);
    l.b[5].next = cut;
    EXPECT_EQ(got, &l.b[0]);
    EXPECT_EQ(last, &l.b[256]);
    EXPECT_EQ(l.ids(got).size(), 257u);
    EXPECT_EQ(q.head, &l.b[257]);
    EXPECT_EQ(q.length, 400 - 257);
}

// A host value and the eight bytes expected at rising addresses after conversion.
struct ByteOrderCase {
    uint64_t value;
    unsigned char memory[8];
};

TEST(TraceByteOrder, HtonjlLaysOutMostSignificantByteFirst) {
    const ByteOrderCase cases[] = {
        {0x0102030405060708ull, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {1000, {0, 0, 0, 0, 0, 0, 0x03, 0xE8}},
        {4, {0, 0, 0, 0, 0, 0, 0, 4}},
        {0xffffffffffffffffull, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {0x8000000000000000ull, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0x00000000ffffffffull, {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
        {0xA1B2C3D4E5F60718ull, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}},
    };
    for (const ByteOrderCase &c : cases) {
        jlong wire = htonjl(static_cast<jlong>(c.value));
        unsigned char got[8];
        // Comparing the bytes as they lie in memory makes the check independent of the host's own
        // byte order. For 1000, which is 0x3E8, the last two bytes must be 03 and E8.
        std::memcpy(got, &wire, 8);
        EXPECT_EQ(0, std::memcmp(got, c.memory, 8)) << std::hex << c.value;
    }
}

class TracePool : public TraceTest {};

// Each buffer costs bufferLength + 12 bytes of the budget, the count is rounded down, and there is
// at least one buffer. So 250 with length 88 gives 250 / 100 = 2, while 99, 0 and negative budgets
// give 1. A length of -11 still leaves one byte per buffer, so a budget of 5 gives 5.
struct SizingCase {
    jlong totalBytes;
    jint bufferLength;
    int buffers;
};

TEST_F(TracePool, SizingFromBudget) {
    const SizingCase cases[] = {
        {600, 88, 6}, {250, 88, 2}, {100, 88, 1}, {199, 88, 1},  {1000, 88, 10},     {99, 88, 1},
        {1, 88, 1},   {0, 88, 1},   {-1, 88, 1},  {-600, 88, 1}, {LLONG_MIN, 88, 1}, {13, 1, 1},
        {26, 1, 2},   {12, 0, 1},   {24, 0, 2},   {5, -11, 5},
    };
    for (const SizingCase &c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.totalBytes) + " length " + std::to_string(c.bufferLength));
        // Counted afresh for each case, so the checks measure only what this case allocates and
        // gives back.
        long before = fakevm::outstandingBlocks();
        std::string err;
        TraceBuffer *chain = nullptr;
        err = fakevm::captureStderr([&] { chain = allocateTraceBuffers(pti, c.totalBytes, c.bufferLength); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(chainLength(chain), c.buffers);
        EXPECT_EQ(fakevm::outstandingBlocks() - before, 2L * c.buffers);  // wrapper and memory each
        for (TraceBuffer *b = chain; b != nullptr; b = b->next) {
            EXPECT_EQ(b->size, static_cast<jlong>(c.bufferLength) + 12);
            EXPECT_NE(b->data, nullptr);
        }
        freeChain(chain);
        EXPECT_EQ(fakevm::outstandingBlocks(), before);
    }
}

// Records the blocks Allocate hands out, in order.
std::vector<unsigned char *> handedOut;
// The table's own Allocate, kept so that recordingAllocate can forward to it. It must be set
// before the table is changed, or the first forwarded call would go through a null pointer.
decltype(jvmtiInterface_1_::Allocate) coreAllocate = nullptr;
// Stands in for Allocate in the function table. Only a successful call is recorded, so *mem is not
// read after a failure.
jvmtiError JNICALL recordingAllocate(jvmtiEnv *e, jlong size, unsigned char **mem) {
    jvmtiError rc = coreAllocate(e, size, mem);
    if (rc == JVMTI_ERROR_NONE) handedOut.push_back(*mem);
    return rc;
}

TEST_F(TracePool, ChainRunsFromLastAllocatedToFirst) {
    handedOut.clear();
    coreAllocate = fakevm::jvmtiTable()->Allocate;
    fakevm::jvmtiTable()->Allocate = recordingAllocate;
    TraceBuffer *chain = allocateTraceBuffers(pti, 300, 88);
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // leave the recorder in the table.
    fakevm::jvmtiTable()->Allocate = coreAllocate;
    ASSERT_EQ(chainLength(chain), 3);
    ASSERT_EQ(handedOut.size(), 6u);  // wrapper, memory; three times
    const TraceBuffer *b = chain;
    // Buffer i owns entries 2 * i (wrapper) and 2 * i + 1 (memory). The head must therefore match
    // entries 4 and 5, and the end of the chain entries 0 and 1.
    for (int i = 2; i >= 0; --i, b = b->next) {
        EXPECT_EQ(reinterpret_cast<const unsigned char *>(b), handedOut[2 * i]);
        EXPECT_EQ(b->data, handedOut[2 * i + 1]);
    }
}

// Which Allocate call fails, counting from 1 after the fault is set, and the one message it must
// cause. While calls succeed, odd ones ask for a wrapper and even ones for memory, so 11 is the
// sixth buffer's wrapper and 20 the tenth buffer's memory.
struct OneFailureCase {
    long failingAllocate;
    const char *message;
};

TEST_F(TracePool, OneFailedAllocationOfTenGivesNine) {
    const OneFailureCase cases[] = {
        {1, "lumivane: allocateTraceBuffer: unable to allocate 24 bytes for trace buffer wrapper (rc=110).\n"},
        {2, "lumivane: allocateTraceBuffer unable to allocate 100 bytes for trace buffer (rc=110).\n"},
        {11, "lumivane: allocateTraceBuffer: unable to allocate 24 bytes for trace buffer wrapper (rc=110).\n"},
        {20, "lumivane: allocateTraceBuffer unable to allocate 100 bytes for trace buffer (rc=110).\n"},
    };
    for (const OneFailureCase &c : cases) {
        SCOPED_TRACE("failing Allocate " + std::to_string(c.failingAllocate));
        long before = fakevm::outstandingBlocks();
        fakevm::failAllocateAt(c.failingAllocate);
        TraceBuffer *chain = nullptr;
        // A budget of 1000 at 100 bytes a buffer asks for ten buffers. One failure costs only that
        // buffer, and the others are still allocated and linked.
        std::string err = fakevm::captureStderr([&] { chain = allocateTraceBuffers(pti, 1000, 88); });
        EXPECT_TRUE(fakevm::allocationFaultHit());
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(chainLength(chain), 9);
        // The wrapper of a buffer whose memory failed is given back.
        EXPECT_EQ(fakevm::outstandingBlocks() - before, 18);
        freeChain(chain);
        fakevm::failAllocateAt(0);
    }
}

TEST_F(TracePool, EveryAllocationFailingGivesNone) {
    fakevm::failAllocateAbove(0);
    // Starts as a non-null marker that is never dereferenced, so the null checked below must have
    // come from the call.
    TraceBuffer *chain = reinterpret_cast<TraceBuffer *>(1);
    std::string err = fakevm::captureStderr([&] { chain = allocateTraceBuffers(pti, 300, 88); });
    EXPECT_EQ(chain, nullptr);
    // One message for each of the 300 / 100 = 3 buffers: a failure does not end the loop, and a
    // buffer without a wrapper does not go on to ask for memory.
    EXPECT_EQ(err, "lumivane: allocateTraceBuffer: unable to allocate 24 bytes for trace buffer wrapper (rc=110).\n"
                   "lumivane: allocateTraceBuffer: unable to allocate 24 bytes for trace buffer wrapper (rc=110).\n"
                   "lumivane: allocateTraceBuffer: unable to allocate 24 bytes for trace buffer wrapper (rc=110).\n");
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(TracePool, LengthWithoutRoomForAHeaderIsRefused) {
    // With the 12 header bytes added, -12 leaves a buffer size of 0, by which no budget can be
    // divided, and the other two leave a negative size. The sizing test's -11 is the smallest
    // length accepted.
    for (jint length : {-12, -13, INT_MIN}) {
        fakevm::resetAllocationCounters();
        TraceBuffer *chain = reinterpret_cast<TraceBuffer *>(1);
        std::string err = fakevm::captureStderr([&] { chain = allocateTraceBuffers(pti, 1000, length); });
        EXPECT_EQ(chain, nullptr);
        // The refusal comes before any allocation. The counters are reset in each pass, so zero is
        // the exact count for this length.
        EXPECT_EQ(fakevm::allocateCalls(), 0);
        EXPECT_EQ(err, "lumivane: allocateTraceBuffers refused a trace buffer length of " + std::to_string(length) +
                           " bytes.\n");
    }
}

TEST_F(TracePool, BufferMemoryFailureGivesWrapperBack) {
    fakevm::failAllocateAt(2);
    TraceBuffer *b = reinterpret_cast<TraceBuffer *>(1);
    // 1ll << 33 does not fit in 32 bits, so the message shows that the size is carried and printed
    // at full width. The second Allocate call is made to fail, so the test does not need that much
    // memory.
    std::string err = fakevm::captureStderr([&] { b = allocateTraceBuffer(pti, 1ll << 33); });
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(err, "lumivane: allocateTraceBuffer unable to allocate 8589934592 bytes for trace buffer (rc=110).\n");
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(TracePool, WrapperThatCannotBeGivenBackIsReported) {
    fakevm::failAllocateAt(2);
    fakevm::failDeallocate(JVMTI_ERROR_INVALID_ENVIRONMENT);
    // The result is null even when the wrapper cannot be released, and the second message is the
    // only sign of the block left behind.
    std::string err = fakevm::captureStderr([&] { EXPECT_EQ(allocateTraceBuffer(pti, 100), nullptr); });
    EXPECT_EQ(err, "lumivane: allocateTraceBuffer unable to allocate 100 bytes for trace buffer (rc=110).\n"
                   "lumivane: allocateTraceBuffer unable to deallocate memory.\n");
    fakevm::failDeallocate(JVMTI_ERROR_NONE);
}

TEST_F(TracePool, FreeNullDoesNothing) {
    long deallocs = fakevm::deallocateCalls();
    std::string err = fakevm::captureStderr([&] { freeTraceBuffer(pti, nullptr); });
    EXPECT_EQ(err, "");
    // The call count shows that null is filtered out before the VM is asked to release anything.
    EXPECT_EQ(fakevm::deallocateCalls(), deallocs);
}

TEST_F(TracePool, FreeGivesBackMemoryThenWrapper) {
    TraceBuffer *b = allocateTraceBuffer(pti, 64);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 64);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(fakevm::outstandingBlocks(), 2);
    // The pointer to the memory is stored in the wrapper, so it has to be read before the wrapper
    // is released.
    freeTraceBuffer(pti, b);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    EXPECT_EQ(fakevm::doubleFrees(), 0);
    EXPECT_EQ(fakevm::foreignFrees(), 0);
}

TEST_F(TracePool, FreeFailuresAreReportedAndDataKept) {
    TraceBuffer *b = allocateTraceBuffer(pti, 64);
    ASSERT_NE(b, nullptr);
    unsigned char *data = b->data;
    fakevm::failDeallocate(JVMTI_ERROR_INVALID_ENVIRONMENT);
    std::string err = fakevm::captureStderr([&] { freeTraceBuffer(pti, b); });
    // Both messages appear because a failure to release the memory does not stop the attempt to
    // release the wrapper.
    EXPECT_EQ(err, "lumivane: freeTraceBuffer unable to deallocate memory for trace buffer.\n"
                   "lumivane: freeTraceBuffer error deallocating memory.\n");
    // The wrapper was not given back either, so it can still be read.
    EXPECT_EQ(b->data, data);
    EXPECT_EQ(b->size, 64);
    fakevm::failDeallocate(JVMTI_ERROR_NONE);
    // With the fault lifted, the same buffer can be freed in full. This works only because the
    // failed attempt left the data pointer in place; otherwise one block would stay outstanding.
    freeTraceBuffer(pti, b);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST(TraceUserDataInit, CreatesNamedMonitorAndEmptiesRecord) {
    fakevm::reset();
    TraceBuffer junk{};
    // Every field except the monitor starts with a non-zero value, so the zeros and nulls checked
    // below must have been written by the call.
    TraceUserData data{{&junk, &junk}, {&junk, &junk}, 7, 9, nullptr};
    std::string err;
    err = fakevm::captureStderr([&] { EXPECT_EQ(initializeTraceUserData(fakevm::jvmti(), &data), JVMTI_ERROR_NONE); });
    EXPECT_EQ(err, "");
    ASSERT_NE(data.monitor, nullptr);
    EXPECT_EQ(fakevm::rawMonitorName(data.monitor), "Lumivane trace buffer queue monitor");
    EXPECT_EQ(data.droppedCount, 0);
    EXPECT_EQ(data.bufferSize, 0);
    EXPECT_EQ(data.filledQueue.head, nullptr);
    EXPECT_EQ(data.filledQueue.tail, nullptr);
    EXPECT_EQ(data.freeQueue.head, nullptr);
    EXPECT_EQ(data.freeQueue.tail, nullptr);
}

TEST(TraceUserDataInit, MonitorFailureChangesNothingElse) {
    fakevm::reset();
    TraceBuffer junk{};
    TraceUserData data{{&junk, &junk}, {&junk, nullptr}, 7, 9, nullptr};
    // The monitor is what can fail, so it has to be created before anything is cleared. The old
    // counts and queue pointers checked below would be lost if the record were emptied first.
    fakevm::failMonitorOpAt(fakevm::MON_CREATE, 1, JVMTI_ERROR_OUT_OF_MEMORY);
    std::string err =
        fakevm::captureStderr([&] { EXPECT_NE(initializeTraceUserData(fakevm::jvmti(), &data), JVMTI_ERROR_NONE); });
    EXPECT_EQ(err, "lumivane: initializeTraceUserData unable to create raw monitor.\n");
    EXPECT_EQ(data.monitor, nullptr);
    EXPECT_EQ(data.droppedCount, 7);
    EXPECT_EQ(data.bufferSize, 9);
    EXPECT_EQ(data.filledQueue.head, &junk);
    EXPECT_EQ(data.freeQueue.tail, nullptr);
    EXPECT_EQ(fakevm::rawMonitorCount(), 0);
}

}  // namespace
