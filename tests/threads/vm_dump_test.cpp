// Dump options on the stand-in VM: set, query (with the 103 retry) and reset.
#include "threads_fixture.h"

using threadstest::Answer;
using threadstest::nullAnswer;
using threadstest::textAnswer;

namespace {

// Returns the native's own code: -1 when the agent declines without asking the VM, otherwise the
// VM's answer, where 0 is success.
jint setVmDump(jstring options) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_setVmDump(fakevm::jni(), nullptr, options);
}
jint resetVmDump() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_resetVmDump(fakevm::jni(), nullptr);
}
// Does not clear a pending exception, so a test can still see why the answer was null.
Answer queryVmDump() {
    jstring s = Java_com_velmor_java_diagnostics_lumivane_agent_VmDump_queryVmDump(fakevm::jni(), nullptr);
    return s == nullptr ? nullAnswer() : textAnswer(fakevm::stringValue(s));
}

struct VmDump : threadstest::ThreadsFixture {};

TEST_F(VmDump, SetPassesTheTextAndTheVmAnswer) {
    EXPECT_EQ(setVmDump(fakevm::newString("java:events=throw,filter=java/lang/Error")), 0);
    EXPECT_EQ(fakevm::vmDumpState().settings, "java:events=throw,filter=java/lang/Error");
    // From here the VM refuses. Its error code must reach the caller unchanged, and "nonsense"
    // must still show up in the log of set calls, because judging the text is left to the VM.
    fakevm::setVmDumpSetResult(JVMTI_ERROR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(setVmDump(fakevm::newString("nonsense")), JVMTI_ERROR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(fakevm::vmDumpState().sets,
              (std::vector<std::string>{"java:events=throw,filter=java/lang/Error", "nonsense"}));
    // The converted characters must be released on both paths, after the accepted text and after
    // the refused one.
    EXPECT_EQ(fakevm::outstandingStringChars(), 0);
}

TEST_F(VmDump, ResetPassesTheVmAnswer) {
    // Installs again with known initial settings, since a reset must go back to these and not to
    // the "changed" text set next.
    fakevm::installVmDump("system:events=gpf");
    fakevm::setDumpSettings("changed");
    EXPECT_EQ(resetVmDump(), 0);
    EXPECT_EQ(fakevm::vmDumpState().settings, "system:events=gpf");
    fakevm::setVmDumpResetResult(JVMTI_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(resetVmDump(), JVMTI_ERROR_NOT_AVAILABLE);
    // The refused reset counts as well: both calls reached the VM.
    EXPECT_EQ(fakevm::vmDumpState().resets, 2);
}

// The agent's own refusals: -1 for the setters, null for the query, no
// message and no VM call.
TEST_F(VmDump, RefusalsCallNothing) {
    jstring text = fakevm::newString("x");
    // Each pass sets up one reason to refuse. The first clears the slots with deadPhase at 0; the
    // second keeps the slots bound, so the refusal can come from deadPhase alone.
    for (int dead = 0; dead < 2; dead++) {
        SCOPED_TRACE(dead ? "dead phase" : "extensions absent");
        if (dead) {
            deadPhase = 1;
        } else {
            jvmtiSetVmDump = nullptr;
            jvmtiQueryVmDump = nullptr;
            jvmtiResetVmDump = nullptr;
        }
        std::string err = fakevm::captureStderr([&] {
            EXPECT_EQ(setVmDump(text), -1);
            EXPECT_EQ(queryVmDump(), nullAnswer());
            EXPECT_EQ(resetVmDump(), -1);
        });
        EXPECT_EQ(err, "");
        EXPECT_TRUE(fakevm::vmDumpState().sets.empty());
        EXPECT_TRUE(fakevm::vmDumpState().queries.empty());
        EXPECT_EQ(fakevm::vmDumpState().resets, 0);
        // The refusal has to come before any work: the text is not converted and no query buffer
        // is allocated.
        EXPECT_EQ(fakevm::jniCalls("GetStringUTFChars"), 0);
        EXPECT_EQ(fakevm::allocateCalls(), 0);
        // Binds the slots again for the second pass and clears deadPhase after it.
        freshVm();
    }
}

TEST_F(VmDump, SetWithoutTextDeclines) {
    // A null string is declined by the agent itself, with the same -1 as a failed conversion, and
    // the VM sees neither.
    EXPECT_EQ(setVmDump(nullptr), -1);
    fakevm::failJniCallAt("GetStringUTFChars", 1, "java/lang/OutOfMemoryError");
    EXPECT_EQ(setVmDump(fakevm::newString("x")), -1);
    EXPECT_TRUE(fakevm::vmDumpState().sets.empty());
    // The conversion's exception stays for the Java caller.
    EXPECT_TRUE(fakevm::exceptionPending());
    fakevm::clearException();
}

TEST_F(VmDump, QueryAnswersFromOneCallWhenTheFirstBufferHoldsIt) {
    fakevm::setDumpSettings("system:events=gpf+abort,label=/tmp/core.%pid");
    // The count is taken as a baseline, so the check below measures the query alone: one buffer,
    // which is released again before the answer returns.
    long allocs = fakevm::allocateCalls();
    EXPECT_EQ(queryVmDump(), textAnswer("system:events=gpf+abort,label=/tmp/core.%pid"));
    ASSERT_EQ(fakevm::vmDumpState().queries.size(), 1u);
    EXPECT_EQ(fakevm::vmDumpState().queries[0].size, 1024);
    EXPECT_TRUE(fakevm::vmDumpState().queries[0].buffer);
    EXPECT_TRUE(fakevm::vmDumpState().queries[0].sizeAddress);
    EXPECT_EQ(fakevm::allocateCalls() - allocs, 1);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    // The buffer is exactly 1024 bytes: a cap of 1024 lets it through, 1023 not.
    fakevm::failAllocateAbove(1024);
    EXPECT_FALSE(queryVmDump().isNull);
    // One byte less than the buffer makes the allocation fail; the query then gives null and one
    // line naming the size it asked for.
    fakevm::failAllocateAbove(1023);
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(queryVmDump(), nullAnswer()); });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate 1024 bytes.\n");
}

// A text of 1023 bytes and its terminator fill the first buffer exactly.
TEST_F(VmDump, QueryOfTextFillingTheFirstBuffer) {
    // 1023 characters + 1 terminator = 1024, the last length that needs no second call.
    std::string text(1023, 'a');
    fakevm::setDumpSettings(text);
    EXPECT_EQ(queryVmDump(), textAnswer(text));
    EXPECT_EQ(fakevm::vmDumpState().queries.size(), 1u);
}

// Too long for 1024 bytes: the VM answers 103 with the size it needs; the
// second buffer is that size + 100 and the second call is told that size.
TEST_F(VmDump, QueryRetriesOnceWithTheReportedSize) {
    // 3000 characters + 1 terminator make the VM report 3001. The second buffer is then 3001 + 100
    // = 3101 bytes, although the VM is told 3001.
    std::string text(3000, 'x');
    fakevm::setDumpSettings(text);
    EXPECT_EQ(queryVmDump(), textAnswer(text));
    std::vector<fakevm::VmDumpQueryCall> calls = fakevm::vmDumpState().queries;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size, 1024);
    EXPECT_EQ(calls[1].size, 3001);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    // Both caps let the first buffer of 1024 through, so they probe the second one: 3101 passes
    // and 3100 fails.
    fakevm::failAllocateAbove(3101);
    EXPECT_EQ(queryVmDump(), textAnswer(text));
    fakevm::failAllocateAbove(3100);
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(queryVmDump(), nullAnswer()); });
    EXPECT_EQ(err, "lumivane: OutOfMem : lv_alloc failed to allocate 3101 bytes.\n");
    // Holds after the failed second allocation too, so the first buffer must not be left behind on
    // that path.
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

// Whatever the last answer is, if it is not 0 the query is null after one
// diagnostic line naming it; there is never a third call.
TEST_F(VmDump, QueryErrorsAreNamedAndNull) {
    struct Case {
        const char *what;
        // The VM's scripted answers in order, each an error code and the size it reports with it.
        std::vector<std::pair<jvmtiError, jint>> script;
        size_t calls;
        int rc;
    };
    // A retry happens only after a 103 with a usable size. -5 is none, and 0x7fffffc0 is
    // 2147483584, so adding 100 gives 2147483684, past the largest jint, 2147483647. Both stop
    // after one call and name 103. In the first case the 4000 reported by the second call is not
    // followed up.
    const Case cases[] = {
        {"second 103", {{JVMTI_ERROR_ILLEGAL_ARGUMENT, 2000}, {JVMTI_ERROR_ILLEGAL_ARGUMENT, 4000}}, 2, 103},
        {"error after 103", {{JVMTI_ERROR_ILLEGAL_ARGUMENT, 2000}, {JVMTI_ERROR_INTERNAL, 0}}, 2, 113},
        {"first error", {{JVMTI_ERROR_NOT_AVAILABLE, 0}}, 1, 98},
        {"103 with a negative size", {{JVMTI_ERROR_ILLEGAL_ARGUMENT, -5}}, 1, 103},
        {"103 with a size past any buffer", {{JVMTI_ERROR_ILLEGAL_ARGUMENT, 0x7fffffc0}}, 1, 103},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty call log, which the count below depends on.
        freshVm();
        fakevm::setDumpSettings("short");
        fakevm::scriptVmDumpQuery(c.script);
        std::string err = fakevm::captureStderr([] { EXPECT_EQ(queryVmDump(), nullAnswer()); });
        EXPECT_EQ(err, "lumivane: Error querying dump options rc = " + std::to_string(c.rc) + "\n");
        std::vector<fakevm::VmDumpQueryCall> calls = fakevm::vmDumpState().queries;
        ASSERT_EQ(calls.size(), c.calls);
        // The second call must be told the size from the first answer, 2000 in both retry cases,
        // and not the padded size of the buffer.
        if (c.calls == 2) {
            EXPECT_EQ(calls[1].size, c.script[0].second);
        }
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    }
}

// A failed conversion of the answer leaves its exception pending.
TEST_F(VmDump, QueryConversionFailureLeavesTheExceptionPending) {
    fakevm::setDumpSettings("abc");
    // The VM query itself succeeds here; what fails is making the Java string from its text. The
    // buffer must be released even so.
    fakevm::failJniCallAt("NewStringUTF", 1, "java/lang/OutOfMemoryError");
    EXPECT_EQ(queryVmDump(), nullAnswer());
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/OutOfMemoryError");
    fakevm::clearException();
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(VmDump, QueryAllocationFailureSweep) {
    // 10 characters fit the first buffer, so there is one allocation to fail. 5000 need 5001 bytes
    // and thus a second buffer, which makes two.
    for (size_t length : {10u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'o');
        int faulted = fakevm::allocationSweep(
            [&](bool faultHit) {
                Answer a;
                std::string err = fakevm::captureStderr([&] { a = queryVmDump(); });
                // A failure of either buffer gives null, never a shortened text.
                EXPECT_EQ(a, faultHit ? nullAnswer() : textAnswer(text));
                if (faultHit) {
                    EXPECT_NE(err.find("lv_alloc failed"), std::string::npos) << err;
                }
            },
            [&] { fakevm::setDumpSettings(text); });
        EXPECT_EQ(faulted, length < 1024 ? 1 : 2);
    }
}

// Start-up binds the stand-in's dump extensions into the slots and asks for
// the two capabilities the thread report depends on.
TEST_F(VmDump, StartupBindsTheExtensionsAndTheReportCapabilities) {
    // Drops what SetUp bound by hand; otherwise the slot checks below would pass without
    // agentStart doing anything.
    fakevm::reset();
    resetAgentGlobalsForTest();
    fakevm::installVmDump("system:defaults");
    char options[] = "";
    agentStart(fakevm::vm(), options, nullptr, 2);
    EXPECT_EQ(jvmtiSetVmDump, fakevm::vmDumpSetFunction());
    EXPECT_EQ(jvmtiQueryVmDump, fakevm::vmDumpQueryFunction());
    EXPECT_EQ(jvmtiResetVmDump, fakevm::vmDumpResetFunction());
    EXPECT_EQ(queryVmDump(), textAnswer("system:defaults"));
    bool asked = false;
    // Requests are searched one by one, and both capabilities have to be in the same request for
    // it to count.
    for (const jvmtiCapabilities &c : fakevm::addCapabilitiesRequests())
        asked |= c.can_get_owned_monitor_info && c.can_get_current_contended_monitor;
    EXPECT_TRUE(asked);
}

}  // namespace
