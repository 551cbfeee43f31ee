// The entry points the VM calls and the two JVMTI event callbacks.
#include "startup/agent_jar.h"
#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "startup/launch.h"
#include "agent/log.h"
#include "startup/startup.h"
#include "startup/unload_statistics.h"
#include "startup/vm_events.h"

namespace {

// An agent entry point's answer; 0 makes the library the VM's agent, which
// then outlives any class loader's copy of it.
jint asVmAgent(jint result) {
    if (result == START_OK) vmAgent = 1;
    return result;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *options, void *reserved) {
    // The Java half is launched later, by the VM-start callback.
    return asVmAgent(agentStart(vm, options, reserved, START_ON_LOAD));
}

extern "C" JNIEXPORT jint JNICALL Agent_OnAttach(JavaVM *vm, char *options, void *reserved) {
    if (env == nullptr) return asVmAgent(agentStart(vm, options, reserved, START_ON_ATTACH));

    // Already bound to this VM: only launch the Java half again, looking up
    // the launcher anew on this thread.
    env = nullptr;
    clearLaunchState();
    void *jni = nullptr;
    if (vm->GetEnv(&jni, JNI_VERSION_1_4) >= 0 && jni != nullptr) {
        env = static_cast<JNIEnv *>(jni);
        return asVmAgent(launchWithAgentJar(options != nullptr ? options : ""));
    }
    lv_log("Agent_OnAttach: GetEnv failed");
    return START_NO_JVMTI_ENV;
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved) {
    char noOptions[] = "";
    if (agentStart(vm, noOptions, reserved, START_AS_JNI_LIBRARY) == START_OK) return JNI_VERSION_1_4;
    lv_log("Failed to load agent");
    return 0;
}

extern "C" JNIEXPORT void JNICALL Agent_OnUnload(JavaVM *) {
    deadPhase = 1;
    printTraceBufferStatistics();
}

// The VM unloads a class loader's copy of the library when the loader is
// collected. That ends the library only when the JNI load was all that
// started it: the VM's agent runs on until its own unload or the VM's end.
extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *, void *) {
    lv_log("In JNI_OnUnload");
    if (vmAgent.load()) return;
    deadPhase = 1;
    printTraceBufferStatistics();
}

void JNICALL cbVMInit(jvmtiEnv *, JNIEnv *jni, jthread) {
    env = jni;
    launchWithAgentJar(agentOptions);
    if (ExceptionCheck(jni)) lv_log("Exception thrown in native cbVMInit.");
}

void JNICALL cbVMDeath(jvmtiEnv *, JNIEnv *) { deadPhase = 1; }
