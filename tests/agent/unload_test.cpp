// The unload entry points and the trace-buffer statistics they print.
#include "agent_test_support.h"

namespace {

struct UnloadCase {
    const char *name;
    bool jniUnload;
    int counting;
    int firstConnection;
    uint32_t before, dropped, notDropped;
    std::string expected;
};

// Printed by its name, not as raw bytes.
void PrintTo(const UnloadCase &c, std::ostream *os) { *os << c.name; }

class Unload : public AgentTest, public ::testing::WithParamInterface<UnloadCase> {};

TEST_P(Unload, StatisticsLinesInOrder) {
    const UnloadCase &c = GetParam();
    countDroppedBuffers = c.counting;
    firstConnectionMade = c.firstConnection;
    buffersDroppedBeforeFirstConnection = c.before;
    buffersDropped = c.dropped;
    buffersNotDropped = c.notDropped;
    std::string err = fakevm::captureStderr([&] {
        if (c.jniUnload) {
            JNI_OnUnload(fakevm::vm(), nullptr);
        } else {
            Agent_OnUnload(fakevm::vm());
        }
    });
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(deadPhase.load(), 1);
}

const std::string kNoClient = "lumivane: client didn't request any trace data.\n";
const std::string kJniUnload = "lumivane: In JNI_OnUnload\n";

std::string stats(const char *before, const char *dropped, const char *total) {
    return std::string("lumivane: buffers dropped in the agent before first connection: ") + before +
           "\nlumivane: total buffers dropped in the agent: " + dropped +
           "\nlumivane: total buffers received in the agent: " + total + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unload,
    ::testing::Values(UnloadCase{"OffAgent", false, 0, 0, 5, 6, 7, ""},
                      UnloadCase{"OffJni", true, 0, 1, 5, 6, 7, kJniUnload},
                      UnloadCase{"NoDrainAgent", false, 1, 0, 0, 0, 0, kNoClient + stats("0", "0", "0")},
                      UnloadCase{"NoDrainJni", true, 1, 0, 0, 3, 4, kJniUnload + kNoClient + stats("0", "3", "7")},
                      UnloadCase{"DrainedAgent", false, 1, 1, 2, 9, 100, stats("2", "9", "109")},
                      UnloadCase{"DrainedJni", true, 1, 1, 4294967295u, 4294967295u, 0,
                                 kJniUnload + stats("4294967295", "4294967295", "4294967295")},
                      // The total is a 32-bit sum.
                      UnloadCase{"TotalWraps", false, 1, 1, 0, 2, 4294967295u, stats("0", "2", "1")}),
    [](const ::testing::TestParamInfo<UnloadCase> &i) { return std::string(i.param.name); });

// Counting asked for on a VM without trace subscription: unload prints nothing.
TEST_F(AgentTest, CountingWithoutSubscriberPrintsNoStatistics) {
    ASSERT_EQ(callEntry(Entry::OnLoad, "countDroppedBuffers"), 0);
    std::string err = fakevm::captureStderr([] { Agent_OnUnload(fakevm::vm()); });
    EXPECT_EQ(err, "");
}

TEST_F(AgentTest, StartedWithCountingNoDrainUnloadPrintsAll) {
    fakevm::agent::offerAllExtensions();
    ASSERT_EQ(callEntry(Entry::OnLoad, "x,countDroppedBuffers"), 0);
    std::string err = fakevm::captureStderr([] { Agent_OnUnload(fakevm::vm()); });
    EXPECT_EQ(err, kNoClient + stats("0", "0", "0"));
}

// A class loader's copy of the library (JNI_OnLoad, later JNI_OnUnload when
// the loader is collected) ends only what its own load started: while the
// library is also the VM's agent, the agent runs on; only its own unload, or
// a JNI copy that was the only start, ends it.
struct JniUnloadCase {
    const char *name;
    std::vector<Entry> loads;  // in order, before JNI_OnUnload
    int deadAfter;             // deadPhase after JNI_OnUnload
};

class JniUnload : public AgentTest, public ::testing::WithParamInterface<JniUnloadCase> {};

TEST_P(JniUnload, EndsOnlyWhatTheJniLoadStarted) {
    const JniUnloadCase &c = GetParam();
    fakevm::agent::offerAllExtensions();
    fakevm::agent::defineLauncher();
    for (Entry e : c.loads) {
        jint want = e == Entry::JniOnLoad ? JNI_VERSION_1_4 : 0;
        ASSERT_EQ(callEntry(e, "countDroppedBuffers"), want) << entryName(e);
    }
    std::string err = fakevm::captureStderr([] { JNI_OnUnload(fakevm::vm(), nullptr); });
    EXPECT_EQ(deadPhase.load(), c.deadAfter);
    // The agent rows ask for counting: a running agent's statistics wait for
    // its own unload. (A JNI load reads no options, so counts nothing.)
    EXPECT_EQ(err, kJniUnload);
    err = fakevm::captureStderr([] { Agent_OnUnload(fakevm::vm()); });
    EXPECT_EQ(deadPhase.load(), 1) << "the agent's own unload ends it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JniUnload,
    ::testing::Values(JniUnloadCase{"JniLoadOnly", {Entry::JniOnLoad}, 1},
                      JniUnloadCase{"CommandLineAgentThenJniLoad", {Entry::OnLoad, Entry::JniOnLoad}, 0},
                      JniUnloadCase{"AttachedAgentThenJniLoad", {Entry::OnAttach, Entry::JniOnLoad}, 0},
                      JniUnloadCase{"JniLoadThenAttach", {Entry::JniOnLoad, Entry::OnAttach}, 0},
                      JniUnloadCase{"AgentAndTwoJniLoads", {Entry::OnLoad, Entry::JniOnLoad, Entry::JniOnLoad}, 0}),
    [](const ::testing::TestParamInfo<JniUnloadCase> &i) { return std::string(i.param.name); });

// An attach whose launch failed did not make the library the VM's agent.
TEST_F(AgentTest, JniUnloadAfterAFailedAttachEndsTheLibrary) {
    fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "x"), -4); });
    ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
    fakevm::captureStderr([] { JNI_OnUnload(fakevm::vm(), nullptr); });
    EXPECT_EQ(deadPhase.load(), 1);
}

}  // namespace
