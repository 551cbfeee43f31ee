// The start-up sequence shared by the three ways the VM loads the library.
#include "agent/extension_binding.h"
#include "startup/agent_jar.h"
#include "agent/globals.h"
#include "startup/launch.h"
#include "startup/library_pin.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "startup/startup.h"
#include "startup/vm_events.h"
#include "agent/vm_extensions.h"
#include "trace/trace.h"

#include <cstring>

namespace {

const char kTraceOption[] = "maximal=tpnid{z7vm.333}";
// Asks for the capabilities the data providers use, but only those the VM can
// give now: AddCapabilities refuses a whole request when one bit of it is not
// potentially available (monitor information is offered only while the VM
// starts, so an attached agent would otherwise get not even object tagging).
void addCapabilities() {
    jvmtiCapabilities wanted;
    memset(&wanted, 0, sizeof(wanted));
    wanted.can_tag_objects = 1;
    wanted.can_get_owned_monitor_info = 1;
    wanted.can_get_current_contended_monitor = 1;

    jvmtiCapabilities potential;
    memset(&potential, 0, sizeof(potential));
    if (pti->GetPotentialCapabilities(&potential) == JVMTI_ERROR_NONE) {
        wanted.can_tag_objects &= potential.can_tag_objects;
        wanted.can_get_owned_monitor_info &= potential.can_get_owned_monitor_info;
        wanted.can_get_current_contended_monitor &= potential.can_get_current_contended_monitor;
    }
    jvmtiError rc = pti->AddCapabilities(&wanted);
    if (rc != JVMTI_ERROR_NONE && rc != JVMTI_ERROR_NOT_AVAILABLE) lv_log("AddCapabilities failed: rc = %d", rc);
}

void registerCallbacks() {
    jvmtiEventCallbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.VMInit = cbVMInit;
    callbacks.VMDeath = cbVMDeath;
    pti->SetEventCallbacks(&callbacks, static_cast<jint>(sizeof(callbacks)));
    pti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr);
    pti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr);
}

}  // namespace

char noOptionsText[] = "";

jint agentStart(JavaVM *vm, char *options, void *reserved, jint mode) {
    (void)reserved;
    const char *given = options != nullptr ? options : "";
    if (agentOptions == nullptr) agentOptions = noOptionsText;

    void *jvmti = nullptr;
    if (vm->GetEnv(&jvmti, JVMTI_VERSION_1_0) < 0 || jvmti == nullptr) {
        lv_log("agentstart: GetEnv failed");
        return START_NO_JVMTI_ENV;
    }
    pti = static_cast<jvmtiEnv *>(jvmti);

    // The options must outlive the entry point: the VM-start callback reads them.
    size_t length = strlen(given);
    char *copy = length < static_cast<size_t>(INT32_MAX) ? static_cast<char *>(lv_alloc(static_cast<jint>(length + 1)))
                                                         : nullptr;
    if (copy == nullptr) return JNI_ENOMEM;
    memcpy(copy, given, length + 1);
    // A start-up repeated before the VM started replaces the earlier copy,
    // which nothing reads any more.
    if (agentOptions != noOptionsText) lv_dealloc(&agentOptions);
    agentOptions = copy;

    addCapabilities();
    bindExtensionFunctions();
    if (jvmtiGetTraceMetadata != nullptr && jvmtiRegisterTraceSubscriber != nullptr) {
        initializeTraceUserData(pti, &traceData);
    }
    jint result = releaseExtensionEvents();

    // The callbacks stay with the VM whatever this start-up answers, so the
    // code they point into must stay mapped too.
    pinLibrary();
    registerCallbacks();

    void *jni = nullptr;
    jint jniRc = vm->GetEnv(&jni, JNI_VERSION_1_4);
    if (jniRc < 0 || jni == nullptr) {
        // Named on the command line the agent loads before any Java thread
        // exists: no JNI environment yet, the VM-start callback brings one.
        if (!(mode == START_ON_LOAD && jniRc == JNI_EDETACHED)) return START_NO_JNI_ENV;
        env = nullptr;
    } else {
        env = static_cast<JNIEnv *>(jni);
    }

    if (setTraceOption != nullptr) setTraceOption(pti, kTraceOption);
    if (strstr(agentOptions, "countDroppedBuffers") != nullptr && jvmtiRegisterTraceSubscriber != nullptr) {
        lv_log("counting dropped buffers in the agent");
        countDroppedBuffers = 1;
    }
    if (mode == START_ON_ATTACH) result = launchWithAgentJar(agentOptions);
    return result;
}
