// Keeps the library loaded for the rest of the process (startup/library_pin.cpp).
#ifndef LUMIVANE_AGENT_LIBRARY_PIN_H
#define LUMIVANE_AGENT_LIBRARY_PIN_H

// False when the loader could not be asked (the stand-in VM's executable).
bool pinLibrary();

#endif
