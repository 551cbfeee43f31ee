// Allocation-failure sweeps: with any one Allocate failing, each helper and
// start-up answers either fully or with its empty answer, and leaves no block.
#include "agent_test_support.h"

namespace {

class Sweep : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        bindPti();
    }
};

TEST_F(Sweep, DupJavaStr) {
    for (const char *t : {static_cast<const char *>(nullptr), "", "some text"}) {
        int faulted = fakevm::allocationSweep([t](bool faultHit) {
            char *copy = nullptr;
            fakevm::captureStderr([&] { copy = dupJavaStr(t); });
            if (faultHit) {
                EXPECT_EQ(copy, nullptr);
            } else {
                ASSERT_NE(copy, nullptr);
                EXPECT_STREQ(copy, t != nullptr ? t : "NULL");
            }
            lv_dealloc(&copy);
        });
        EXPECT_EQ(faulted, 1);
    }
}

TEST_F(Sweep, JoinStrings) {
    int faulted = fakevm::allocationSweep([](bool faultHit) {
        char a[] = "a", bc[] = "bc";
        char *lines[] = {a, nullptr, bc};
        char *j = nullptr;
        fakevm::captureStderr([&] { j = join_strings(lines, 3); });
        if (faultHit) {
            EXPECT_EQ(j, nullptr);
        } else {
            ASSERT_NE(j, nullptr);
            EXPECT_STREQ(j, "abc");
        }
        lv_dealloc(&j);
    });
    EXPECT_EQ(faulted, 1);
}

// Builds a report of `n` lines in a table that grows two entries at a time,
// as the data providers do, and frees everything on every outcome.
TEST_F(Sweep, ReportTableGrowth) {
    const jint n = 7;
    int faulted = fakevm::allocationSweep([&](bool faultHit) {
        char **lines = nullptr;
        jint capacity = 0, used = 0;
        char *joined = nullptr;
        bool failed = false;
        fakevm::captureStderr([&] {
            for (jint i = 0; i < n && !failed; i++) {
                if (used == capacity) {
                    if (lv_realloc_ptr_array(reinterpret_cast<void ***>(&lines), capacity, capacity + 2) == nullptr) {
                        failed = true;
                        break;
                    }
                    capacity += 2;
                }
                lines[used] = lv_format_line("%d;", i);
                if (lines[used] == nullptr) {
                    failed = true;
                    break;
                }
                used++;
            }
            if (!failed) joined = join_strings(lines, used);
        });
        if (faultHit) {
            EXPECT_EQ(joined, nullptr);
            // Whatever failed, the table still owns every line made so far.
            for (jint i = 0; i < used; i++) EXPECT_NE(lines[i], nullptr) << i;
        } else {
            ASSERT_NE(joined, nullptr);
            EXPECT_STREQ(joined, "0;1;2;3;4;5;6;");
        }
        lv_dealloc(&joined);
        dealloc_report_lines(lines, used);
        lv_dealloc(&lines);
    });
    EXPECT_GE(faulted, 7 + 4 + 1);
}

TEST_F(Sweep, FormatLine) {
    std::string body(6000, 'w');
    int faulted = fakevm::allocationSweep([&body](bool faultHit) {
        char *line = nullptr;
        fakevm::captureStderr([&] { line = lv_format_line("<%s>", body.c_str()); });
        if (faultHit) {
            EXPECT_EQ(line, nullptr);
        } else {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(std::string(line), "<" + body + ">");
        }
        lv_dealloc(&line);
    });
    EXPECT_EQ(faulted, 1);
}

extern "C" jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_getNativeLibraryVersion(JNIEnv *, jclass);

// The version native takes no agent memory at all: the sweep's clean run
// must see no Allocate, and its answer is whole.
TEST_F(Sweep, VersionNative) {
    long calls = fakevm::allocateCalls();
    int faulted = fakevm::allocationSweep([](bool) {
        jstring v = Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_getNativeLibraryVersion(
            fakevm::jni(), nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(fakevm::stringValue(v).size(), 20u);
    });
    EXPECT_EQ(faulted, 0);
    EXPECT_EQ(fakevm::allocateCalls(), calls);
}

// Start-up in each mode on a VM with every extension: a failed allocation
// fails the start-up as a whole and leaves no block behind.
TEST_F(Sweep, StartUp) {
    for (Entry e : {Entry::OnLoad, Entry::OnAttach, Entry::JniOnLoad}) {
        SCOPED_TRACE(entryName(e));
        SetUp();
        fakevm::agent::offerAllExtensions();
        fakevm::offerExtensionEvent("com.velmor.Event", 2);
        fakevm::agent::defineLauncher();
        const jint ok = e == Entry::JniOnLoad ? JNI_VERSION_1_4 : 0;
        int faulted = fakevm::allocationSweep(
            [e, ok](bool faultHit) {
                jint result = -100;
                std::string err = fakevm::captureStderr([&] { result = callEntry(e, "countDroppedBuffers"); });
                if (faultHit) {
                    EXPECT_NE(result, ok);
                    EXPECT_EQ(err.rfind("lumivane: OutOfMem : lv_alloc failed to allocate", 0), 0u) << err;
                } else {
                    // JNI_OnLoad starts with empty options, so without counting.
                    bool library = e == Entry::JniOnLoad;
                    EXPECT_EQ(result, ok);
                    EXPECT_EQ(countDroppedBuffers, library ? 0 : 1);
                    EXPECT_STREQ(agentOptions, library ? "" : "countDroppedBuffers");
                }
                releaseStartupBlocksForTest();
            },
            [] {
                resetAgentGlobalsForTest();
                resetTraceStateForTest();
            });
        EXPECT_EQ(faulted, 1);
        TearDown();
    }
}

}  // namespace
