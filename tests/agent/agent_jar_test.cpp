// The agent's jar put on the system class loader's search before the launch.
#include "agent_test_support.h"

#include "startup/agent_jar.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

const char kNoClass[] =
    "lumivane: launchMBean couldn't find com.velmor.java.diagnostics.lumivane/agent/mbean/LVLaunchMBean class. "
    "Agent not started.\n";

std::vector<std::string> added;
jvmtiError addResult = JVMTI_ERROR_NONE;
bool addDefinesLauncher = true;

// The stand-in VM's AddToSystemClassLoaderSearch: records the path; the jar holds the launcher.
jvmtiError JNICALL fakeAdd(jvmtiEnv *, const char *segment) {
    added.push_back(segment);
    if (addResult == JVMTI_ERROR_NONE && addDefinesLauncher) fakevm::agent::defineLauncher();
    return addResult;
}

std::string noteFor(const std::string &jar) {
    return "lumivane: the agent's jar " + jar +
           " is not there or could not be put on the class path (it is looked for"
           " beside the library, or where the agent option agentJar=PATH says)\n";
}

std::string missingClass() {
    return "Exception in thread \"main\" java.lang.NoClassDefFoundError: " +
           std::string(fakevm::agent::kLauncherClass) + "\n";
}

// The directory of this test program, where no agent jar lies.
std::string ownDirectory() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string s(self);
    return s.substr(0, s.rfind('/'));
}

class AgentJar : public AgentTest {
protected:
    std::string dir;
    std::string jar;
    void SetUp() override {
        AgentTest::SetUp();
        added.clear();
        addResult = JVMTI_ERROR_NONE;
        addDefinesLauncher = true;
        fakevm::jvmtiTable()->AddToSystemClassLoaderSearch = fakeAdd;
        char pattern[] = "/tmp/lvjarXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        jar = dir + "/lumivane-agent.jar";
        std::ofstream(jar) << "PK";
    }
    void TearDown() override {
        std::remove(jar.c_str());
        rmdir(dir.c_str());
        AgentTest::TearDown();
    }
};

}  // namespace

TEST(AgentJarOption, ReadAsTheJavaHalfReadsOptions) {
    struct Case {
        const char *options;
        const char *jar;  // null: none
    } cases[] = {
        {"agentJar=/a/b.jar", "/a/b.jar"},
        {"x,agentJar=/a/b.jar,y", "/a/b.jar"},
        {" x , agentJar = /p q/b.jar , y", "/p q/b.jar"},
        {"countDroppedBuffers,agentJar=/j.jar", "/j.jar"},
        {"agentJarX=/a", nullptr},
        {"xagentJar=/a", nullptr},
        {"agentJar", nullptr},
        {"agentJar=", nullptr},
        {"agentJar=  ,y", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
        {"a=agentJar=/x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options == nullptr ? "(null)" : c.options);
        char out[64];
        bool found = agentJarOption(c.options, out, sizeof out);
        EXPECT_EQ(found, c.jar != nullptr);
        if (found && c.jar != nullptr) {
            EXPECT_STREQ(out, c.jar);
        }
    }
    char small[8];
    EXPECT_FALSE(agentJarOption("agentJar=/too/long.jar", small, sizeof small)) << "a path that does not fit is none";
    EXPECT_TRUE(agentJarOption("agentJar=/a.jar", small, sizeof small));
    EXPECT_STREQ(small, "/a.jar");
}

TEST(JarBesideLibrary, TheLibrarysDirectory) {
    char out[64];
    ASSERT_TRUE(jarBesideLibrary("/opt/lv/liblumivane.so", out, sizeof out));
    EXPECT_STREQ(out, "/opt/lv/lumivane-agent.jar");
    ASSERT_TRUE(jarBesideLibrary("/liblumivane.so", out, sizeof out));
    EXPECT_STREQ(out, "/lumivane-agent.jar");
    EXPECT_FALSE(jarBesideLibrary("liblumivane.so", out, sizeof out));
    EXPECT_FALSE(jarBesideLibrary(nullptr, out, sizeof out));
    char small[16];
    EXPECT_FALSE(jarBesideLibrary("/opt/lv/liblumivane.so", small, sizeof small));
}

// The jar an option names: added once, the launcher found in it, nothing said.
TEST_F(AgentJar, NamedJarIsAddedOnceAndTheLaunchWorks) {
    std::string options = "a=1,agentJar=" + jar;
    std::string err = fakevm::captureStderr([&] {
        EXPECT_EQ(callEntry(Entry::OnAttach, options.c_str()), 0);
        EXPECT_EQ(callEntry(Entry::OnAttach, options.c_str()), 0);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(added, std::vector<std::string>{jar});
    ASSERT_EQ(fakevm::agent::launches().size(), 2u);
    EXPECT_EQ(fakevm::agent::launches()[0].args[1], options) << "the options reach the launcher unchanged";
    EXPECT_EQ(missingAgentJar(), nullptr);
}

// On the command line the jar goes on the search when the VM has started, before the launch.
TEST_F(AgentJar, CommandLineAddsTheJarAtVmInit) {
    std::string options = "agentJar=" + jar;
    ASSERT_EQ(callEntry(Entry::OnLoad, options.c_str()), 0);
    EXPECT_TRUE(added.empty()) << "nothing added before the VM started";
    std::string err = fakevm::captureStderr([] { fakevm::fireVMInit(); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(added, std::vector<std::string>{jar});
    EXPECT_EQ(fakevm::agent::launches().size(), 1u);
}

// No jar that could be added and no launcher: one line naming the jar, then the usual messages and result.
TEST_F(AgentJar, MissingJarIsNamedBeforeTheUsualMessages) {
    struct Case {
        std::string options;
        std::string jar;
        jvmtiError addAnswer;
    } cases[] = {
        {"agentJar=" + dir + "/nothing.jar", dir + "/nothing.jar", JVMTI_ERROR_NONE},
        {"agentJar=" + jar, jar, JVMTI_ERROR_WRONG_PHASE},
        {"x", ownDirectory() + "/lumivane-agent.jar", JVMTI_ERROR_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        SetUp();
        addResult = c.addAnswer;
        std::string err = fakevm::captureStderr(
            [&] { EXPECT_EQ(callEntry(Entry::OnAttach, c.options.c_str()), LAUNCH_NOT_STARTED); });
        EXPECT_EQ(err, noteFor(c.jar) + missingClass() + kNoClass);
        EXPECT_TRUE(fakevm::agent::launches().empty());
        EXPECT_EQ(missingAgentJar(), nullptr) << "said once, during the launch";
        TearDown();
    }
}

// A launcher already on the class path needs no jar: no line at all.
TEST_F(AgentJar, LauncherOnTheClassPathNeedsNoJar) {
    fakevm::agent::defineLauncher();
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::OnAttach, "x"), 0); });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(added.empty()) << "no jar beside the test program";
    EXPECT_EQ(fakevm::agent::launches().size(), 1u);
}

// A named jar whose launcher is already defined (a copy on -cp): the first copy wins, nothing said.
TEST_F(AgentJar, JarAlsoOnTheClassPathIsHarmless) {
    fakevm::agent::defineLauncher();
    addDefinesLauncher = false;
    std::string options = "agentJar=" + jar;
    std::string err = fakevm::captureStderr([&] { EXPECT_EQ(callEntry(Entry::OnAttach, options.c_str()), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(added, std::vector<std::string>{jar});
    EXPECT_EQ(fakevm::agent::launches().size(), 1u);
}

// The jar step takes no memory: every allocation of the attach failing in turn leaves no block.
TEST_F(AgentJar, AllocationFailureSweep) {
    std::string options = "agentJar=" + jar;
    for (long k = 1;; k++) {
        SCOPED_TRACE(k);
        SetUp();
        fakevm::failAllocateAt(k);
        fakevm::captureStderr([&] { callEntry(Entry::OnAttach, options.c_str()); });
        bool hit = fakevm::allocationFaultHit();
        releaseStartupBlocksForTest();
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        TearDown();
        if (!hit) break;
        ASSERT_LT(k, 1000);
    }
}
