// The agent's jar on the system class loader's search before the launch, so
// that the launcher class is found without a -cp change (startup/agent_jar.cpp).
#ifndef LUMIVANE_AGENT_AGENT_JAR_H
#define LUMIVANE_AGENT_AGENT_JAR_H

#include <jni.h>

#include <cstddef>

// Puts the jar an agent option names ("agentJar=PATH") or, without one,
// lumivane-agent.jar beside this library on the system class loader's search
// (JVMTI AddToSystemClassLoaderSearch, once per jar), then launches the
// Java half with launchMBean and answers its result. When no jar could be
// added, a launcher that cannot be found is preceded by one line naming the
// jar looked for. Allocates nothing that outlives the call.
jint launchWithAgentJar(const char *options);

// The value of the options' agentJar item (blanks around key and value
// ignored, as the Java half reads them) copied into out[size]; false when
// there is none, it is empty, or it does not fit.
bool agentJarOption(const char *options, char *out, size_t size);

// lumivane-agent.jar in the directory of `libraryPath`, into out[size];
// false when the path has no directory or the result does not fit.
bool jarBesideLibrary(const char *libraryPath, char *out, size_t size);

// While launchWithAgentJar launches: the jar it looked for and could not add;
// null otherwise. Read by launchMBean's class-not-found path.
const char *missingAgentJar();

#endif
