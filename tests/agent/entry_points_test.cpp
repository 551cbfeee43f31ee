// The three entry points' results, messages and launches in each mode.
#include "agent_test_support.h"

#include <unistd.h>

namespace {

const char kGetEnvFailed[] = "lumivane: agentstart: GetEnv failed\n";
// Among the cases below only JNI_OnLoad writes this line, after whatever message the failed step
// has already written.
const char kFailedToLoad[] = "lumivane: Failed to load agent\n";
const char kNoClass[] =
    "lumivane: launchMBean couldn't find com.velmor.java.diagnostics.lumivane/agent/mbean/LVLaunchMBean class. "
    "Agent not started.\n";
const char kRunFailed[] =
    "lumivane: launchMBean couldn't run main on com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean "
    "class. Agent not started.\n";

// Present runs main normally. Missing makes the class lookup fail, which an attach answers with
// -4. Throws finds the class but lets main fail, answered with -5.
enum class Launcher { Present, Missing, Throws };

struct EntryCase {
    const char *name;
    Entry entry;
    jint jvmtiGetEnv;
    jint jniGetEnv;
    jvmtiError extensionEvents;
    Launcher launcher;
    // Failure codes depend on the entry point: a refused JVMTI environment is -3 from OnLoad and
    // OnAttach, but 0 from JNI_OnLoad, where success is JNI_VERSION_1_4.
    jint result;
    std::string stderrText;  // exactly what the entry point writes
    // Counts calls of main, so a launcher that throws still counts as one launch.
    size_t launches;
    // Whether the global env is set afterwards. It can be true for a failed start, since the
    // extension events are queried after the JNI environment was obtained.
    bool envSet;
};

// Printed by its name, not as raw bytes.
void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name; }

class EntryPoints : public AgentTest, public ::testing::WithParamInterface<EntryCase> {};

// Runs one row of the table: the fake VM's answers are set first, then the entry point is called
// once and its result, stderr text, launches and env are compared with the row.
TEST_P(EntryPoints, ResultMessagesAndLaunch) {
    const EntryCase &c = GetParam();
    fakevm::setGetEnvJvmtiResult(c.jvmtiGetEnv);
    fakevm::setGetEnvJniResult(c.jniGetEnv);
    fakevm::setGetExtensionEventsResult(c.extensionEvents);
    fakevm::offerExtensionEvent("com.velmor.SomeEvent", 2);
    if (c.launcher != Launcher::Missing) fakevm::agent::defineLauncher(c.launcher == Launcher::Throws);

    jint result = 0;
    std::string err = fakevm::captureStderr([&] { result = callEntry(c.entry, "opts"); });
    EXPECT_EQ(result, c.result);
    // Only -4 and -5 come with an exception description from the VM ahead of the agent's own text,
    // so every other result can be compared with the whole output.
    if (c.result != -4 && c.result != -5) {
        EXPECT_EQ(err, c.stderrText);
    } else {
        // A missing launcher: first the line naming the jar looked for, then the VM's description.
        if (c.launcher == Launcher::Missing) {
            // rfind with position 0 matches only at the start of the text, so this is a prefix
            // test. The path of the jar varies with where the test program lies and is not
            // compared here.
            EXPECT_EQ(err.rfind("lumivane: the agent's jar ", 0), 0u) << err;
            // Cuts the jar line with its newline, so that the checks below see the same layout for
            // a missing launcher and a throwing one.
            err = err.substr(err.find('\n') + 1);
        }
        // The VM's description of the exception comes first.
        ASSERT_GE(err.size(), c.stderrText.size());
        // Compares the end of the output only; the check after it covers how the VM's description
        // begins.
        EXPECT_EQ(err.substr(err.size() - c.stderrText.size()), c.stderrText) << err;
        EXPECT_EQ(err.rfind("Exception in thread \"main\" java.lang.", 0), 0u) << err;
    }
    EXPECT_EQ(fakevm::agent::launches().size(), c.launches);
    // The fixture nulls env before each test, so a value found here was set by this call.
    EXPECT_EQ(env != nullptr, c.envSet);
    EXPECT_FALSE(fakevm::exceptionPending());
}

const jint OK = JNI_OK;
const jvmtiError NONE = JVMTI_ERROR_NONE;

// Each row changes one or two answers of the fake VM from the all-good case. The same answer can
// mean different things by entry point: JNI_EDETACHED gives 0 from OnLoad, where the launch waits
// for VM init, but -1 from OnAttach, which needs the environment at once, and 0 from JNI_OnLoad,
// where 0 is the failure value.
INSTANTIATE_TEST_SUITE_P(
    AllModes, EntryPoints,
    ::testing::Values(
        EntryCase{"OnLoadStarts", Entry::OnLoad, OK, OK, NONE, Launcher::Present, 0, "", 0, true},
        EntryCase{"OnLoadJvmtiGetEnvFails", Entry::OnLoad, JNI_EVERSION, OK, NONE, Launcher::Present, -3, kGetEnvFailed,
                  0, false},
        // Before any Java thread exists: expected, start-up goes on.
        EntryCase{"OnLoadDetached", Entry::OnLoad, OK, JNI_EDETACHED, NONE, Launcher::Present, 0, "", 0, false},
        EntryCase{"OnLoadJniVersionRefused", Entry::OnLoad, OK, JNI_EVERSION, NONE, Launcher::Present, -1, "", 0,
                  false},
        EntryCase{"OnLoadExtensionEventsFail", Entry::OnLoad, OK, OK, JVMTI_ERROR_OUT_OF_MEMORY, Launcher::Present,
                  JVMTI_ERROR_OUT_OF_MEMORY, "", 0, true},
        EntryCase{"AttachLaunches", Entry::OnAttach, OK, OK, NONE, Launcher::Present, 0, "", 1, true},
        // In attach mode the launch answer replaces the events answer.
        EntryCase{"AttachEventsFailLaunchAnswers", Entry::OnAttach, OK, OK, JVMTI_ERROR_OUT_OF_MEMORY,
                  Launcher::Present, 0, "", 1, true},
        EntryCase{"AttachLauncherMissing", Entry::OnAttach, OK, OK, NONE, Launcher::Missing, -4, kNoClass, 0, true},
        EntryCase{"AttachLauncherThrows", Entry::OnAttach, OK, OK, NONE, Launcher::Throws, -5, kRunFailed, 1, true},
        EntryCase{"AttachJvmtiGetEnvFails", Entry::OnAttach, JNI_EVERSION, OK, NONE, Launcher::Present, -3,
                  kGetEnvFailed, 0, false},
        EntryCase{"AttachDetached", Entry::OnAttach, OK, JNI_EDETACHED, NONE, Launcher::Present, -1, "", 0, false},
        EntryCase{"JniOnLoadStarts", Entry::JniOnLoad, OK, OK, NONE, Launcher::Present, JNI_VERSION_1_4, "", 0, true},
        EntryCase{"JniOnLoadJvmtiGetEnvFails", Entry::JniOnLoad, JNI_EVERSION, OK, NONE, Launcher::Present, 0,
                  std::string(kGetEnvFailed) + kFailedToLoad, 0, false},
        EntryCase{"JniOnLoadDetached", Entry::JniOnLoad, OK, JNI_EDETACHED, NONE, Launcher::Present, 0, kFailedToLoad,
                  0, false},
        EntryCase{"JniOnLoadExtensionEventsFail", Entry::JniOnLoad, OK, OK, JVMTI_ERROR_OUT_OF_MEMORY,
                  Launcher::Present, 0, kFailedToLoad, 0, true}),
    [](const ::testing::TestParamInfo<EntryCase> &i) { return std::string(i.param.name); });

// Named on the command line without a JNI environment: the trace option and
// the counting switch are still set, and the VM-start callback launches.
TEST_F(AgentTest, CommandLineWithoutJniEnvStillSetsTraceOptionAndCounting) {
    fakevm::agent::offerAllExtensions();
    fakevm::agent::defineLauncher();
    fakevm::setGetEnvJniResult(JNI_EDETACHED);
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnLoad, "countDroppedBuffers"), 0); });
    EXPECT_EQ(err, "lumivane: counting dropped buffers in the agent\n");
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(countDroppedBuffers, 1);
    EXPECT_EQ(fakevm::agent::traceOptions(), std::vector<std::string>{"maximal=tpnid{z7vm.333}"});
    EXPECT_TRUE(fakevm::agent::launches().empty());

    fakevm::fireVMInit();
    // VM init brings the JNI environment that was missing at load, and the callback stores it
    // before launching.
    EXPECT_EQ(env, fakevm::jni());
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], "countDroppedBuffers");
}

// The options text of the command line outlives the entry point's argument.
TEST_F(AgentTest, OptionsAreKeptAsOwnCopy) {
    fakevm::agent::defineLauncher();
    char options[] = "keep,these";
    ASSERT_EQ(Agent_OnLoad(fakevm::vm(), options, nullptr), 0);
    // Overwrites the caller's buffer after start-up, so a kept pointer would now read as a row of
    // x. The terminator is spared, which keeps the text a valid string even if the check fails.
    std::memset(options, 'x', sizeof options - 1);
    EXPECT_STREQ(agentOptions, "keep,these");
    fakevm::fireVMInit();
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], "keep,these");
}

// A second start-up before the VM started gives back the first options copy.
TEST_F(AgentTest, RepeatedOnLoadReplacesOptions) {
    ASSERT_EQ(callEntry(Entry::OnLoad, "one"), 0);
    ASSERT_EQ(callEntry(Entry::OnLoad, "two"), 0);
    EXPECT_STREQ(agentOptions, "two");
    // The one block is the copy of "two". A count of 2 would mean that the copy of "one" was
    // dropped without being freed.
    EXPECT_EQ(fakevm::outstandingBlocks(), 1);
}

// Null options must reach the launcher as empty text, not as a null pointer.
TEST_F(AgentTest, OnLoadWithoutOptionsHandsEmptyTextToLauncher) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(callEntry(Entry::OnLoad, nullptr), 0);
    ASSERT_NE(agentOptions, nullptr);
    EXPECT_STREQ(agentOptions, "");
    fakevm::fireVMInit();
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    // The launcher's main gets two arguments: the process id in decimal and then the options,
    // which is why other tests look at args[1].
    EXPECT_EQ(fakevm::agent::launches()[0].args, (std::vector<std::string>{std::to_string(getpid()), ""}));
}

TEST_F(AgentTest, JniOnLoadKeepsEmptyOptionsAndLaunchesNothing) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
    EXPECT_STREQ(agentOptions, "");
    // The launcher is defined, so a launch would have worked; no class lookup at all shows that
    // JNI_OnLoad does not even try one.
    EXPECT_EQ(fakevm::jniCalls("FindClass"), 0);
}

// VM init launches with the kept options; VM death sets the flag.
TEST_F(AgentTest, CallbacksRegisteredAndFired) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(callEntry(Entry::OnLoad, "a,b"), 0);

    jvmtiEventCallbacks expected;
    // The whole struct is compared byte by byte, so it is zeroed first; a callback registered for
    // any further event would show up as a difference.
    std::memset(&expected, 0, sizeof expected);
    expected.VMInit = cbVMInit;
    expected.VMDeath = cbVMDeath;
    EXPECT_EQ(std::memcmp(&fakevm::eventCallbacks(), &expected, sizeof expected), 0) << "only VMInit and VMDeath";
    EXPECT_EQ(fakevm::eventCallbacksSize(), static_cast<jint>(sizeof(jvmtiEventCallbacks)));
    EXPECT_TRUE(fakevm::eventEnabled(JVMTI_EVENT_VM_INIT));
    EXPECT_TRUE(fakevm::eventEnabled(JVMTI_EVENT_VM_DEATH));

    // OnLoad has already set env. It is cleared so that the check after VM init proves the
    // callback sets it itself.
    env = nullptr;
    std::string err = fakevm::captureStderr([] { fakevm::fireVMInit(); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(env, fakevm::jni());
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], "a,b");
    EXPECT_EQ(fakevm::agent::launches()[0].env, fakevm::jni());

    // Checked before the death event as well, so that the flag cannot have been raised by start-up
    // or VM init.
    EXPECT_EQ(deadPhase.load(), 0);
    fakevm::fireVMDeath();
    EXPECT_EQ(deadPhase.load(), 1);
}

// A launch that fails in the VM-start callback leaves nothing pending and the VM goes on.
TEST_F(AgentTest, VMInitWithLauncherMissing) {
    // OnLoad answers 0 even though the launcher is missing, because the class is looked up only at
    // VM init. The callback returns no result, so the failure shows only on stderr.
    ASSERT_EQ(callEntry(Entry::OnLoad, "x"), 0);
    std::string err = fakevm::captureStderr([] { fakevm::fireVMInit(); });
    // First the jar it looked for beside the library (this test program: none there), then the usual lines.
    char self[4096];
    // readlink writes no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string exe(self, static_cast<size_t>(n));
    std::string jar = exe.substr(0, exe.rfind('/')) + "/lumivane-agent.jar";
    EXPECT_EQ(err, "lumivane: the agent's jar " + jar +
                       " is not there or could not be put on the class path (it is looked for"
                       " beside the library, or where the agent option agentJar=PATH says)\n"
                       "Exception in thread \"main\" java.lang.NoClassDefFoundError: " +
                       std::string(fakevm::agent::kLauncherClass) + "\n" + kNoClass);
    EXPECT_EQ(err.find("cbVMInit"), std::string::npos);
}

// ---- repeated attach ------------------------------------------------------------------

TEST_F(AgentTest, RepeatedAttachRelaunchesWithoutStartUp) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(callEntry(Entry::OnAttach, "first"), 0);
    // Counts are taken after the first attach, so whatever is added later belongs to the second
    // one alone.
    long startUps = fakevm::jvmtiCalls("GetExtensionFunctions");
    long envCalls = fakevm::getEnvCalls();
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "second"), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::jvmtiCalls("GetExtensionFunctions"), startUps);
    EXPECT_EQ(fakevm::addCapabilitiesRequests().size(), 1u);
    EXPECT_EQ(fakevm::getEnvCalls(), envCalls + 1) << "only the JNI environment is asked for";
    // The launcher and main are looked up anew (launcher + String per launch).
    EXPECT_EQ(fakevm::jniCalls("FindClass"), 4);
    EXPECT_EQ(fakevm::jniCalls("GetStaticMethodID"), 2);
    std::vector<fakevm::agent::Launch> l = fakevm::agent::launches();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].args[1], "first");
    EXPECT_EQ(l[1].args[1], "second");
    // Unlike a repeated OnLoad, which replaces agentOptions, a repeated attach hands its options
    // to the launcher and leaves the kept copy alone.
    EXPECT_STREQ(agentOptions, "first") << "the first start's options are kept";
}

// A main that throws does not undo start-up: the second attach goes straight to the launch and
// gives the same code and the same text.
TEST_F(AgentTest, RepeatedAttachAnswersLaunchResult) {
    fakevm::agent::defineLauncher(true);
    std::string err1 = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "x"), -5); });
    std::string err2 = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "y"), -5); });
    EXPECT_EQ(err2, err1);
    EXPECT_EQ(fakevm::agent::launches().size(), 2u);
    EXPECT_EQ(fakevm::jvmtiCalls("GetExtensionFunctions"), 1);
}

// An attach whose launch failed is followed by one that succeeds.
TEST_F(AgentTest, AttachAfterFailedAttachLaunches) {
    // The failed launch gives -4, but start-up itself is complete. The next attach therefore only
    // launches, and the extension functions are still asked for once in total.
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "x"), -4); });
    EXPECT_NE(err.find(kNoClass), std::string::npos);
    fakevm::agent::defineLauncher();
    EXPECT_EQ(callEntry(Entry::OnAttach, "again"), 0);
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], "again");
    EXPECT_EQ(fakevm::jvmtiCalls("GetExtensionFunctions"), 1);
}

// A refused JNI environment is answered with -3 and a message here, whereas a first attach given
// the same refusal answers -1 and writes nothing.
TEST_F(AgentTest, RepeatedAttachGetEnvFails) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(callEntry(Entry::OnAttach, "x"), 0);
    fakevm::setGetEnvJniResult(JNI_EDETACHED);
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "y"), -3); });
    EXPECT_EQ(err, "lumivane: Agent_OnAttach: GetEnv failed\n");
    // The env from the first attach must not survive the refusal, or later code could use an
    // environment that does not belong to the calling thread.
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(fakevm::agent::launches().size(), 1u);
}

// JNI_OnLoad counts as the first start, so the attach after it skips start-up and only launches;
// the single GetExtensionFunctions call is the one made by JNI_OnLoad. The attach's null options
// arrive as empty text.
TEST_F(AgentTest, AttachAfterJniOnLoadOnlyLaunches) {
    fakevm::agent::defineLauncher();
    ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
    EXPECT_EQ(callEntry(Entry::OnAttach, nullptr), 0);
    ASSERT_EQ(fakevm::agent::launches().size(), 1u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], "");
    EXPECT_EQ(fakevm::jvmtiCalls("GetExtensionFunctions"), 1);
}

}  // namespace
