// Starts the Java half: LVLaunchMBean.main(new String[] {pid, options}).
#include "startup/agent_jar.h"
#include "agent/globals.h"
#include "agent/jni_calls.h"
#include "startup/launch.h"
#include "startup/startup.h"
#include "agent/log.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Launch state; a launch looks up only what is still null.
jclass javaLVLaunchMBean = nullptr;
// Belongs to the class above and is cleared together with it.
jmethodID mainMethod = nullptr;
jobjectArray applicationArgs = nullptr;
jstring applicationArg0 = nullptr;
jstring applicationArg1 = nullptr;
pid_t processID = 0;
// Room for any 32-bit int in decimal, at most 11 characters with the sign, and the terminator.
char args0[20];

const char kStringsMessage[] = "launchMBean couldn't create jstring for main args. Agent not started.";
const char kElementMessage[] = "launchMBean couldn't set object array element for main args. Agent not started.";

}  // namespace

// Drops the pointers without any JNI call, so it works while env is null, as it is when
// Agent_OnAttach calls it. The class, array and strings are JNI local references, good only on the
// thread and within the native call that made them, so a later attach must not reuse them.
void clearLaunchState() {
    javaLVLaunchMBean = nullptr;
    mainMethod = nullptr;
    applicationArgs = nullptr;
    applicationArg0 = nullptr;
    applicationArg1 = nullptr;
}

// Needs env set for the current thread. Each JNI step is checked before the next, because most JNI
// functions must not be called with an exception pending. The class and method are kept between
// launches, while the array and both strings are made anew each time, since the options may
// differ.
jint launchMBean(const char *options) {
    // The VM may give no options text at all; the Java half gets an empty one.
    if (options == nullptr) options = "";

    if (javaLVLaunchMBean == nullptr) {
        javaLVLaunchMBean = env->FindClass("com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean");
        // Said before the VM describes the missing class, so the reader sees the cause first.
        if (javaLVLaunchMBean == nullptr && missingAgentJar() != nullptr) {
            lv_log("the agent's jar %s is not there or could not be put on the class path (it is looked for beside the "
                   "library, or where the agent option agentJar=PATH says)",
                   missingAgentJar());
        }
        // Both conditions are tested, and the pointer is set back to null so that the next launch
        // searches again.
        if (ExceptionCheck(env) || javaLVLaunchMBean == nullptr) {
            javaLVLaunchMBean = nullptr;
            lv_log("launchMBean couldn't find com.velmor.java.diagnostics.lumivane/agent/mbean/LVLaunchMBean class. "
                   "Agent not started.");
            return LAUNCH_NOT_STARTED;
        }
    }
    if (mainMethod == nullptr) {
        mainMethod = env->GetStaticMethodID(javaLVLaunchMBean, "main", "([Ljava/lang/String;)V");
        if (ExceptionCheck(env) || mainMethod == nullptr) {
            mainMethod = nullptr;
            lv_log("launchMBean couldn't find main method in LVLaunchMBean class. Agent not started.");
            return LAUNCH_NOT_STARTED;
        }
    }

    jclass stringClass = env->FindClass("java/lang/String");
    // Cleared first so that an earlier launch's array cannot pass the null check below when the
    // String class or the new array fails.
    applicationArgs = nullptr;
    if (!ExceptionCheck(env) && stringClass != nullptr) {
        applicationArgs = env->NewObjectArray(2, stringClass, nullptr);
        if (ExceptionCheck(env)) applicationArgs = nullptr;
    }
    if (applicationArgs == nullptr) {
        lv_log("launchMBean couldn't create object array. Agent not started.");
        return LAUNCH_NOT_STARTED;
    }

    processID = getpid();
    // For process 1234 and options "a=b", main receives {"1234", "a=b"}.
    snprintf(args0, sizeof(args0), "%d", static_cast<int>(processID));
    applicationArg0 = env->NewStringUTF(args0);
    if (ExceptionCheck(env) || applicationArg0 == nullptr) {
        lv_log("%s", kStringsMessage);
        return LAUNCH_NOT_STARTED;
    }
    env->SetObjectArrayElement(applicationArgs, 0, applicationArg0);
    if (ExceptionCheck(env)) {
        lv_log("%s", kElementMessage);
        return LAUNCH_NOT_STARTED;
    }

    // NewStringUTF reads its argument as modified UTF-8.
    applicationArg1 = env->NewStringUTF(options);
    if (ExceptionCheck(env) || applicationArg1 == nullptr) {
        lv_log("%s", kStringsMessage);
        return LAUNCH_NOT_STARTED;
    }
    env->SetObjectArrayElement(applicationArgs, 1, applicationArg1);
    if (ExceptionCheck(env)) {
        lv_log("%s", kElementMessage);
        return LAUNCH_NOT_STARTED;
    }

    // Runs main on the calling thread, so the launch, and the VM callback or attach behind it,
    // waits until main returns.
    env->CallStaticVoidMethod(javaLVLaunchMBean, mainMethod, applicationArgs);
    if (ExceptionCheck(env)) {
        lv_log("launchMBean couldn't run main on com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean "
               "class. Agent not started.");
        // Kept apart from LAUNCH_NOT_STARTED because main has already run in part here, so its
        // effects up to the exception remain.
        return LAUNCH_MAIN_THREW;
    }
    // Agent_OnAttach passes this answer through asVmAgent, which sets vmAgent for START_OK only.
    return START_OK;
}
