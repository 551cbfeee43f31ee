// The agent's jar on the system class loader's search before the launch.
#include "startup/agent_jar.h"

#include "agent/globals.h"
#include "startup/launch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kJarName[] = "lumivane-agent.jar";
const char kOptionKey[] = "agentJar";

// Written on the launching thread only (start-up, VM init, an attach), which
// the VM runs one at a time. A jar is added once; a launch naming another adds that one.
char added[4096];
// True only while launchWithAgentJar is inside launchMBean with a jar that could not be added;
// missingAgentJar depends on it.
bool jarMissing = false;
char lookedFor[4096];

// Control characters count as blanks too, as in Java's String.trim. The unsigned cast keeps bytes
// from 0x80 up, such as those of UTF-8 paths, from comparing as negative and being stripped.
bool blank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// Walks the comma-separated items and trims each key and value, so "a=1, agentJar = /x/y.jar"
// gives "/x/y.jar". A path cannot contain a comma, but may contain '=', because only the first one
// splits the item.
bool agentJarOption(const char *options, char *out, size_t size) {
    if (options == nullptr || out == nullptr || size == 0) return false;
    const char *p = options;
    while (*p != '\0') {
        const char *end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        const char *key = p;
        while (key < end && blank(*key)) key++;
        const char *eq = static_cast<const char *>(std::memchr(key, '=', static_cast<size_t>(end - key)));
        if (eq != nullptr) {
            const char *keyEnd = eq;
            while (keyEnd > key && blank(keyEnd[-1])) keyEnd--;
            size_t keyLength = static_cast<size_t>(keyEnd - key);
            if (keyLength == sizeof kOptionKey - 1 && std::memcmp(key, kOptionKey, keyLength) == 0) {
                const char *value = eq + 1;
                const char *valueEnd = end;
                while (value < valueEnd && blank(*value)) value++;
                while (valueEnd > value && blank(valueEnd[-1])) valueEnd--;
                size_t n = static_cast<size_t>(valueEnd - value);
                // The first agentJar item decides: if its value is empty or leaves no room for the
                // terminator, later items are not tried and out is left untouched.
                if (n == 0 || n >= size) return false;
                std::memcpy(out, value, n);
                out[n] = '\0';
                return true;
            }
        }
        // At the last item p stays on the terminator, which ends the loop; otherwise it steps over
        // the comma.
        p = *end == '\0' ? end : end + 1;
    }
    return false;
}

bool jarBesideLibrary(const char *libraryPath, char *out, size_t size) {
    if (libraryPath == nullptr || out == nullptr) return false;
    const char *slash = std::strrchr(libraryPath, '/');
    if (slash == nullptr) return false;
    int dir = static_cast<int>(slash - libraryPath);
    // For "/opt/a/lib.so" dir is 6 and the result is "/opt/a/lumivane-agent.jar". A library
    // directly under "/" gives dir 0 and still a correct absolute path.
    int n = std::snprintf(out, size, "%.*s/%s", dir, libraryPath, kJarName);
    return n > 0 && static_cast<size_t>(n) < size;
}

const char *missingAgentJar() { return jarMissing ? lookedFor : nullptr; }

jint launchWithAgentJar(const char *options) {
    if (!agentJarOption(options, lookedFor, sizeof lookedFor)) {
        // This library's own file, as the loader mapped it, with its links and relative parts resolved.
        Dl_info self;
        std::memset(&self, 0, sizeof self);
        char real[PATH_MAX];
        const char *library = nullptr;
        if (dladdr(reinterpret_cast<void *>(&launchWithAgentJar), &self) != 0 && self.dli_fname != nullptr) {
            library = realpath(self.dli_fname, real) != nullptr ? real : self.dli_fname;
        }
        // Without a library path or a fitting result, the bare jar name replaces whatever was
        // written, so lookedFor is never empty and differs from the initially empty added.
        if (!jarBesideLibrary(library, lookedFor, sizeof lookedFor))
            std::snprintf(lookedFor, sizeof lookedFor, "%s", kJarName);
    }
    if (std::strcmp(lookedFor, added) != 0 && access(lookedFor, R_OK) == 0 && pti != nullptr &&
        pti->AddToSystemClassLoaderSearch(lookedFor) == JVMTI_ERROR_NONE) {
        // Recorded only after the VM accepted the jar, so a failed attempt is repeated at the next
        // launch.
        std::memcpy(added, lookedFor, sizeof added);
    }
    // False also when the jar was added by an earlier launch and the step above was skipped.
    jarMissing = std::strcmp(lookedFor, added) != 0;
    jint result = launchMBean(options);
    jarMissing = false;
    return result;
}
