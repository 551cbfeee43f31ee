// The monitor capabilities the library tells the Java half it holds, before
// any thread report is asked for.
#include "threads_fixture.h"

#include <cstring>

namespace threadstest {
namespace {

// Calls the JNI entry point as a plain function. The class argument is null, so the entry point
// has to work without it.
jint capabilities() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getMonitorCapabilities(
        fakevm::jni(), nullptr);
}

struct MonitorCapabilitiesTest : ThreadsFixture {};

// What the environment was granted, bit by bit; other capabilities do not count.
TEST_F(MonitorCapabilitiesTest, TheBitsOfWhatTheEnvironmentHolds) {
    struct Case {
        const char *what;
        bool owned;
        bool contended;
        bool other;
        jint bits;
    };
    const Case cases[] = {
        {"none (attached to a running HotSpot)", false, false, false, 0},
        {"only other capabilities", false, false, true, 0},
        {"owned monitors only", true, false, false, LV_CAN_GET_OWNED_MONITOR_INFO},
        {"contended monitor only", false, true, false, LV_CAN_GET_CURRENT_CONTENDED_MONITOR},
        {"both (on the command line)", true, true, true,
         LV_CAN_GET_OWNED_MONITOR_INFO | LV_CAN_GET_CURRENT_CONTENDED_MONITOR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each case: capabilities add up within an environment, and the call count
        // checked below must start from zero.
        freshVm();
        jvmtiCapabilities all;
        // Makes every capability available, so what is granted depends on the request alone.
        memset(&all, 0xff, sizeof(all));
        fakevm::setPotentialCapabilities(all);
        jvmtiCapabilities asked;
        memset(&asked, 0, sizeof(asked));
        asked.can_get_owned_monitor_info = c.owned;
        asked.can_get_current_contended_monitor = c.contended;
        asked.can_tag_objects = c.other;
        // Close in name to the owned-monitor capability, yet it must not set a bit.
        asked.can_get_monitor_info = c.other;
        ASSERT_EQ(JVMTI_ERROR_NONE, pti->AddCapabilities(&asked));
        std::string err = fakevm::captureStderr([&] { EXPECT_EQ(c.bits, capabilities()); });
        EXPECT_EQ("", err);
        EXPECT_EQ(1, fakevm::jvmtiCalls("GetCapabilities"));
    }
}

// Everything is granted first, so a zero can come only from the dying VM or the null environment,
// not from a missing capability.
TEST_F(MonitorCapabilitiesTest, NoneWithoutAskingWhenTheVmIsDyingOrThereIsNoEnvironment) {
    jvmtiCapabilities all;
    memset(&all, 0xff, sizeof(all));
    fakevm::setPotentialCapabilities(all);
    ASSERT_EQ(JVMTI_ERROR_NONE, pti->AddCapabilities(&all));
    deadPhase = 1;
    EXPECT_EQ(0, capabilities());
    // Cleared before pti is set to null, so the second zero is due to the null environment alone.
    deadPhase = 0;
    pti = nullptr;
    EXPECT_EQ(0, capabilities());
    EXPECT_EQ(0, fakevm::jvmtiCalls("GetCapabilities"));
    pti = fakevm::jvmti();
    // Shows that the environment held both capabilities all along and that the earlier zeros were
    // not remembered.
    EXPECT_EQ(LV_CAN_GET_OWNED_MONITOR_INFO | LV_CAN_GET_CURRENT_CONTENDED_MONITOR, capabilities());
}

}  // namespace
}  // namespace threadstest
