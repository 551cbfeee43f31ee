// The start-up sequence shared by the three ways the VM loads the library
// (startup/startup.cpp).
#ifndef LUMIVANE_AGENT_STARTUP_H
#define LUMIVANE_AGENT_STARTUP_H

#include <jni.h>

// How the library was loaded.
enum AgentStartMode {
    START_ON_LOAD = 0,         // -agentpath: the Java half is launched at VM start
    START_ON_ATTACH = 1,       // attached to a running VM: launched right away
    START_AS_JNI_LIBRARY = 2,  // System.load: the Java half is already running
};

// Answers of start-up and launch besides 0 (started) and the JVMTI or JNI
// codes passed through.
enum AgentStartResult {
    START_OK = 0,
    START_NO_JNI_ENV = -1,    // no JNI environment where one is needed
    START_NO_JVMTI_ENV = -3,  // GetEnv refused an environment
    LAUNCH_NOT_STARTED = -4,  // the launcher or its arguments could not be made
    LAUNCH_MAIN_THREW = -5,   // the launcher's main threw
};

// Binds the agent to `vm`: environment, options copy, capabilities,
// extensions, callbacks; launches the Java half in START_ON_ATTACH mode.
// Answers START_OK, an AgentStartResult, JNI_ENOMEM or the GetExtensionEvents
// answer.
jint agentStart(JavaVM *vm, char *options, void *reserved, jint mode);

// Stands in for the options text until start-up has its own copy; never
// given back.
extern char noOptionsText[];

#endif
