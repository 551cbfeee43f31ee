// Filling the extension slots (agent/vm_extensions.h) from the VM's lists
// (agent/extensions.cpp).
#ifndef LUMIVANE_AGENT_EXTENSION_BINDING_H
#define LUMIVANE_AGENT_EXTENSION_BINDING_H

#include <jvmti.h>

// Sets every slot to null (start-up, before matching).
void clearExtensionSlots();
// Fills the slots from GetExtensionFunctions and gives every block of its
// list back to the VM.
void bindExtensionFunctions();
// Asks for the extension events only to give their list back; returns the
// GetExtensionEvents answer.
jvmtiError releaseExtensionEvents();

#endif
