// Keeps the library mapped for the rest of the process once it has handed
// callbacks to the VM. The VM unloads an agent whose attach failed (and a JNI
// library whose JNI_OnLoad failed) but keeps its JVMTI environment and
// callbacks, which it would then call into unmapped code at VM death.
#include "startup/library_pin.h"

#include <dlfcn.h>

#include <atomic>

static std::atomic<int> libraryPinned{0};

bool pinLibrary() {
    if (libraryPinned.load() != 0) return true;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&pinLibrary), &info) == 0 || info.dli_fname == nullptr) return false;
    // RTLD_NOLOAD only raises the flags of the already loaded object; the
    // handle is never closed, so the object stays for good.
    void *self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (self == nullptr) return false;
    libraryPinned = 1;
    return true;
}
