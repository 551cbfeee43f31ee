// Starts the Java half: LVLaunchMBean.main(new String[] {pid, options})
// (startup/launch.cpp).
#ifndef LUMIVANE_AGENT_LAUNCH_H
#define LUMIVANE_AGENT_LAUNCH_H

#include <jni.h>

// Launches on `env`; START_OK, LAUNCH_NOT_STARTED or LAUNCH_MAIN_THREW.
jint launchMBean(const char *options);
// Forgets the launcher and its arguments, so that the next launch looks them
// up anew.
void clearLaunchState();

#endif
