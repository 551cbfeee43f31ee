// Scripted dump-option extensions over one settings text.
#include <cstring>
#include <mutex>

#include "fake_threads.h"
#include "fakevm.h"

namespace fakevm {
namespace {

// Keeps one settings text behind a mutex and lets three extension functions replace, copy out and
// restore it, while recording what the agent passed. The functions and the test-side setters all
// work on the single instance from dump(), so a change made by either side is seen by the next
// call. installVmDump() has to come first in a test, since it clears the previous script and
// offers the functions. Scripted query answers take precedence over the settings text until they
// run out.
struct DumpState {
    std::mutex lock;
    VmDumpState data;
};

DumpState &dump() {
    static DumpState s;
    return s;
}

jvmtiError JNICALL setVmDump(jvmtiEnv *, const char *option) {
    DumpState &s = dump();
    std::lock_guard<std::mutex> guard(s.lock);
    if (option == nullptr) return JVMTI_ERROR_NULL_POINTER;
    // Recorded before the forced result is looked at, so a refused text appears in sets while
    // settings keeps its old value.
    s.data.sets.push_back(option);
    if (s.data.setResult != JVMTI_ERROR_NONE) return s.data.setResult;
    s.data.settings = option;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL queryVmDump(jvmtiEnv *, jint size, char *buffer, jint *needed) {
    DumpState &s = dump();
    std::lock_guard<std::mutex> guard(s.lock);
    s.data.queries.push_back({size, buffer != nullptr, needed != nullptr});
    // A scripted answer skips the argument checks and never touches the buffer, even when its
    // error is JVMTI_ERROR_NONE. The index moves on by one per query, whatever arguments came with
    // it.
    if (s.data.scriptNext < s.data.script.size()) {
        const std::pair<jvmtiError, jint> &a = s.data.script[s.data.scriptNext++];
        if (needed != nullptr) *needed = a.second;
        return a.first;
    }
    if (buffer == nullptr || needed == nullptr) return JVMTI_ERROR_NULL_POINTER;
    // The terminator counts: for "abc" want is 4, so size 3 is refused with 4 stored in needed,
    // and size 4 succeeds. A successful query leaves needed unwritten.
    jint want = static_cast<jint>(s.data.settings.size()) + 1;
    if (size < want) {
        *needed = want;
        return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    }
    // Writes the whole declared size, as a VM padding its answer may: a
    // buffer smaller than declared shows up under the address sanitizer.
    memset(buffer, 0, static_cast<size_t>(size));
    memcpy(buffer, s.data.settings.c_str(), static_cast<size_t>(want));
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL resetVmDump(jvmtiEnv *) {
    DumpState &s = dump();
    std::lock_guard<std::mutex> guard(s.lock);
    s.data.resets++;
    if (s.data.resetResult != JVMTI_ERROR_NONE) return s.data.resetResult;
    s.data.settings = s.data.defaults;
    return JVMTI_ERROR_NONE;
}

}  // namespace

void installVmDump(const std::string &defaultSettings) {
    DumpState &s = dump();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Wipes the calls seen and the forced results as well, so defaults and settings must be
        // filled in after it.
        s.data = VmDumpState{};
        s.data.defaults = defaultSettings;
        s.data.settings = defaultSettings;
    }
    offerExtension("com.velmor.SetVmDump", reinterpret_cast<jvmtiExtensionFunction>(setVmDump), 2);
    offerExtension("com.velmor.QueryVmDump", reinterpret_cast<jvmtiExtensionFunction>(queryVmDump), 4);
    offerExtension("com.velmor.ResetVmDump", reinterpret_cast<jvmtiExtensionFunction>(resetVmDump), 1);
}

void setDumpSettings(const std::string &text) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().data.settings = text;
}

VmDumpState vmDumpState() {
    std::lock_guard<std::mutex> guard(dump().lock);
    return dump().data;
}

void scriptVmDumpQuery(const std::vector<std::pair<jvmtiError, jint>> &answers) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().data.script = answers;
    // Starting again at 0 makes a new script play from its first answer even if the old one was
    // half used.
    dump().data.scriptNext = 0;
}

void setVmDumpSetResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().data.setResult = err;
}

void setVmDumpResetResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().data.resetResult = err;
}

lvSetVmDumpFn vmDumpSetFunction() { return setVmDump; }
lvQueryVmDumpFn vmDumpQueryFunction() { return queryVmDump; }
lvResetVmDumpFn vmDumpResetFunction() { return resetVmDump; }

}  // namespace fakevm
