// The launch of the Java half: its arguments, its failures and its state.
#include "agent_test_support.h"

#include <unistd.h>

namespace {

// The tests compare these texts byte for byte, so a change of wording in launchMBean has to be
// made here too. Each one stands for a stage of the launch, in the order the stages run.
const std::string kClassMsg =
    "lumivane: launchMBean couldn't find com.velmor.java.diagnostics.lumivane/agent/mbean/LVLaunchMBean class. "
    "Agent not started.\n";
const std::string kMethodMsg =
    "lumivane: launchMBean couldn't find main method in LVLaunchMBean class. Agent not started.\n";
// Shared by two steps, the lookup of the String class and the creation of the array that needs it.
const std::string kArrayMsg = "lumivane: launchMBean couldn't create object array. Agent not started.\n";
const std::string kStringMsg = "lumivane: launchMBean couldn't create jstring for main args. Agent not started.\n";
const std::string kElementMsg =
    "lumivane: launchMBean couldn't set object array element for main args. Agent not started.\n";
const std::string kRunMsg =
    "lumivane: launchMBean couldn't run main on com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean "
    "class. Agent not started.\n";

// launchMBean is given only the options, so the JNI environment is put into env here, after the
// base SetUp and before a test can launch.
class Launch : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        env = fakevm::jni();
    }
};

TEST_F(Launch, MainGetsPidTextAndOptionsUnchanged) {
    fakevm::agent::defineLauncher();
    const char *options[] = {"a=1,countDroppedBuffers,b", "", " spaced  text ", "\xc3\xa9t\xc3\xa9"};
    // The options reach main as one argument, neither split at commas nor trimmed, and empty or
    // non-ASCII text passes through too. The first argument is the process id in decimal. Four
    // launches in one process leave four records, in call order.
    for (const char *o : options) {
        SCOPED_TRACE(o);
        EXPECT_EQ(launchMBean(o), 0);
    }
    std::vector<fakevm::agent::Launch> l = fakevm::agent::launches();
    ASSERT_EQ(l.size(), 4u);
    for (size_t i = 0; i < l.size(); i++) {
        EXPECT_EQ(l[i].length, 2);
        EXPECT_EQ(l[i].args, (std::vector<std::string>{std::to_string(getpid()), options[i]}));
        EXPECT_EQ(l[i].env, fakevm::jni());
    }
}

TEST_F(Launch, NullOptionsBecomeEmptyText) {
    fakevm::agent::defineLauncher();
    // main still receives two arguments, so the Java side sees an empty string and not a null
    // element.
    EXPECT_EQ(launchMBean(nullptr), 0);
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], "");
}

// The launcher and main are kept once found; clearLaunchState forgets them.
TEST_F(Launch, LookupsKeptUntilCleared) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(launchMBean("a"), 0);
    ASSERT_EQ(launchMBean("b"), 0);
    // The first launch looks up the launcher and String, the second only String, which makes 3.
    // After clearLaunchState the next launch looks up both again, giving 5, and asks for main a
    // second time.
    EXPECT_EQ(fakevm::jniCalls("FindClass"), 3) << "launcher once, String twice";
    EXPECT_EQ(fakevm::jniCalls("GetStaticMethodID"), 1);
    clearLaunchState();
    ASSERT_EQ(launchMBean("c"), 0);
    EXPECT_EQ(fakevm::jniCalls("FindClass"), 5);
    EXPECT_EQ(fakevm::jniCalls("GetStaticMethodID"), 2);
}

// Each JNI step failing with an exception: its message after the VM's
// description, -4, nothing pending, and main not called.
TEST_F(Launch, EachStepFailing) {
    // slot and call pick the nth use of one JNI function within a single launch. FindClass 1 is
    // the launcher and FindClass 2 is String, which is why they expect different messages.
    // NewStringUTF and SetObjectArrayElement run once for the pid and once for the options.
    struct Case {
        const char *slot;
        long call;
        const std::string &message;
    } cases[] = {
        {"FindClass", 1, kClassMsg},     {"GetStaticMethodID", 1, kMethodMsg},
        {"FindClass", 2, kArrayMsg},     {"NewObjectArray", 1, kArrayMsg},
        {"NewStringUTF", 1, kStringMsg}, {"SetObjectArrayElement", 1, kElementMsg},
        {"NewStringUTF", 2, kStringMsg}, {"SetObjectArrayElement", 2, kElementMsg},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " #" + std::to_string(c.call));
        // Every case needs a fresh state: with a launcher kept from an earlier pass, FindClass 1
        // would be the String lookup and the wrong step would fail. The framework runs its own
        // SetUp before the loop and TearDown after it, so both have to stand being run twice in a
        // row.
        SetUp();
        fakevm::agent::defineLauncher();
        fakevm::failJniCallAt(c.slot, c.call);
        jint result = 0;
        std::string err = fakevm::captureStderr([&] { result = launchMBean("opts"); });
        EXPECT_EQ(result, -4);
        EXPECT_EQ(err,
                  "Exception in thread \"main\" java.lang.OutOfMemoryError: fakevm: injected failure\n" + c.message);
        EXPECT_FALSE(fakevm::exceptionPending());
        EXPECT_TRUE(fakevm::agent::launches().empty());
        TearDown();
    }
}

TEST_F(Launch, LauncherMissing) {
    jint result = 0;
    // No launcher is defined, so the lookup fails by itself rather than by injection. The result
    // and the agent's line are the same as for an injected failure.
    std::string err = fakevm::captureStderr([&] { result = launchMBean("o"); });
    EXPECT_EQ(result, -4);
    EXPECT_EQ(err, "Exception in thread \"main\" java.lang.NoClassDefFoundError: " +
                       std::string(fakevm::agent::kLauncherClass) + "\n" + kClassMsg);
    EXPECT_FALSE(fakevm::exceptionPending());
}

TEST_F(Launch, MainMissing) {
    fakevm::agent::defineLauncherWithoutMain();
    jint result = 0;
    std::string err = fakevm::captureStderr([&] { result = launchMBean("o"); });
    EXPECT_EQ(result, -4);
    // Only the end of the output is fixed here, since the VM's description comes before it. The
    // size check must come first, because the unsigned subtraction below would wrap on shorter
    // output and make substr throw.
    ASSERT_GE(err.size(), kMethodMsg.size());
    EXPECT_EQ(err.substr(err.size() - kMethodMsg.size()), kMethodMsg);
    EXPECT_EQ(err.find("lumivane: "), err.size() - kMethodMsg.size()) << "one agent line";
}

TEST_F(Launch, MainThrows) {
    // The argument makes main throw. -5 sets a main that ran and failed apart from the -4 of a
    // launch that never got that far, and the one recorded launch confirms that main was entered.
    fakevm::agent::defineLauncher(true);
    jint result = 0;
    std::string err = fakevm::captureStderr([&] { result = launchMBean("o"); });
    EXPECT_EQ(result, -5);
    EXPECT_EQ(err, "Exception in thread \"main\" java.lang.IllegalStateException: launcher refused\n" + kRunMsg);
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(fakevm::agent::launches().size(), 1u);
}

// ---- the version native -------------------------------------------------------------

extern "C" jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_getNativeLibraryVersion(JNIEnv *, jclass);

TEST_F(Launch, VersionIsBuildDateAndTime) {
    jstring s =
        Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_getNativeLibraryVersion(fakevm::jni(), nullptr);
    ASSERT_NE(s, nullptr);
    std::string v = fakevm::stringValue(s);
    // The date takes 11 characters, then a space, then 8 for the time, 20 in all. The checks below
    // index fixed positions, so a wrong length has to stop the test here.
    ASSERT_EQ(v.size(), 20u) << v;
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month = false;
    for (const char *m : months) month = month || v.compare(0, 3, m) == 0;
    EXPECT_TRUE(month) << v;
    EXPECT_EQ(v[3], ' ');
    // A one-digit day is padded with a space, so position 4 is either blank or a digit from 1 to
    // 3.
    EXPECT_TRUE(v[4] == ' ' || (v[4] >= '1' && v[4] <= '3')) << v;
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(v[5]))) << v;
    EXPECT_EQ(v[6], ' ');
    for (int i : {7, 8, 9, 10, 12, 13, 15, 16, 18, 19}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(v[i]))) << v;
    EXPECT_EQ(v[11], ' ');
    EXPECT_EQ(v[14], ':');
    EXPECT_EQ(v[17], ':');
}

TEST_F(Launch, VersionStringFailurePassesTheException) {
    fakevm::failJniCallAt("NewStringUTF", 1);
    EXPECT_EQ(
        Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_getNativeLibraryVersion(fakevm::jni(), nullptr),
        nullptr);
    // Unlike launchMBean, this native leaves the exception pending, since it returns straight to
    // Java, where the exception is then thrown. The test has no Java caller and has to clear it
    // itself.
    EXPECT_TRUE(fakevm::exceptionPending()) << "the Java caller sees the OutOfMemoryError";
    fakevm::clearException();
}

}  // namespace
