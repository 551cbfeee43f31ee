// The stand-in VM's side of the agent core: a SetVmTrace extension that
// records its option texts, distinct extension functions to tell slots apart,
// and the Java half's launcher class with a scripted main.
#ifndef LUMIVANE_FAKE_AGENT_H
#define LUMIVANE_FAKE_AGENT_H

#include <jni.h>
#include <jvmti.h>

#include <string>
#include <vector>

namespace fakevm {
namespace agent {

constexpr const char *kLauncherClass = "com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean";

// After fakevm::reset(): defines java/lang/String and forgets every recorded call.
void install();

// ---- extensions ----------------------------------------------------------------
// SetVmTrace stand-in: records the option text of every call, answers 0.
jvmtiError JNICALL setVmTrace(jvmtiEnv *env, const char *option);
std::vector<std::string> traceOptions();
// One of 16 different do-nothing functions (index 0..15), so a test can tell
// which entry of the list ended up in which slot.
jvmtiExtensionFunction distinctExtension(int index);
// Offers all fifteen identifiers: SetVmTrace as setVmTrace, the others as
// distinctExtension(their index in fakevm::kExtensionIds).
void offerAllExtensions();
// Offers only the identifiers whose index is in `indexes` (same functions).
void offerExtensions(const std::vector<int> &indexes);

// ---- launcher -------------------------------------------------------------------
// What one call of LVLaunchMBean.main saw.
struct Launch {
    jsize length = -1;              // length of the String[] (-1: not an array)
    std::vector<std::string> args;  // the elements (non-strings as "<not a string>")
    JNIEnv *env = nullptr;          // the JNIEnv main was called with
};
// Defines the launcher with a static main(String[]) that records each call;
// with `throws` it also throws java.lang.IllegalStateException("launcher refused").
void defineLauncher(bool throws = false);
// Defines the launcher class without a main method.
void defineLauncherWithoutMain();
std::vector<Launch> launches();

}  // namespace agent
}  // namespace fakevm

#endif
