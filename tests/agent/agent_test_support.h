// Shared fixture of the agent core tests: every test starts from a freshly
// loaded library on a fresh stand-in VM and must end with no block, no
// pending exception and no JNI call made with one pending.
#ifndef LUMIVANE_AGENT_TEST_SUPPORT_H
#define LUMIVANE_AGENT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/extension_binding.h"
#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "startup/launch.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "startup/startup.h"
#include "agent/text.h"
#include "startup/unload_statistics.h"
#include "startup/vm_events.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_agent.h"
#include "fakevm.h"
#include "trace/trace.h"
#include "trace_state_support.h"

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        releaseStartupBlocksForTest();
        resetAgentGlobalsForTest();
        resetTraceStateForTest();
        fakevm::reset();
        fakevm::agent::install();
    }
    void TearDown() override {
        releaseStartupBlocksForTest();
        EXPECT_EQ(fakevm::outstandingBlocks(), 0) << "blocks left behind";
        EXPECT_EQ(fakevm::doubleFrees(), 0);
        EXPECT_EQ(fakevm::foreignFrees(), 0);
        EXPECT_FALSE(fakevm::exceptionPending()) << "exception left pending";
        EXPECT_EQ(fakevm::jniCallsWithPendingException(), 0);
        resetAgentGlobalsForTest();
        resetTraceStateForTest();
    }
    // The fake's pti, for tests that use the helpers without start-up.
    static void bindPti() { pti = fakevm::jvmti(); }
};

enum class Entry { OnLoad, OnAttach, JniOnLoad };

// Calls the entry point as the VM would; options are ignored for JNI_OnLoad.
inline jint callEntry(Entry e, const char *options) {
    std::string copy = options != nullptr ? options : "";
    char *opts = options != nullptr ? &copy[0] : nullptr;
    switch (e) {
    case Entry::OnLoad:
        return Agent_OnLoad(fakevm::vm(), opts, nullptr);
    case Entry::OnAttach:
        return Agent_OnAttach(fakevm::vm(), opts, nullptr);
    case Entry::JniOnLoad:
        return JNI_OnLoad(fakevm::vm(), nullptr);
    }
    return -100;
}

inline const char *entryName(Entry e) {
    return e == Entry::OnLoad ? "Agent_OnLoad" : e == Entry::OnAttach ? "Agent_OnAttach" : "JNI_OnLoad";
}
// Parameterised tests print the entry point by name.
inline void PrintTo(Entry e, std::ostream *os) { *os << entryName(e); }

// The value held by a slot of extensionSlotTable.
inline void *slotValue(int index) {
    void *v;
    std::memcpy(&v, extensionSlotTable[index].slot, sizeof v);
    return v;
}

inline void *fnAddress(jvmtiExtensionFunction f) {
    void *v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

#endif
