// Scripted dump-option extensions over one settings text.
#include <cstring>
#include <mutex>

#include "fake_threads.h"
#include "fakevm.h"

namespace fakevm {
namespace {

struct DumpState {
    std::mutex lock;
    std::string defaults;
    std::string settings;
    std::vector<std::pair<jvmtiError, jint>> script;
    size_t scriptNext = 0;
    jvmtiError setResult = JVMTI_ERROR_NONE;
    jvmtiError resetResult = JVMTI_ERROR_NONE;
    std::vector<VmDumpQueryCall> queries;
    std::vector<std::string> sets;
    int resets = 0;
};

DumpState &dump() {
    static DumpState s;
    return s;
}

jvmtiError JNICALL setVmDump(jvmtiEnv *, const char *option) {
    DumpState &s = dump();
    std::lock_guard<std::mutex> guard(s.lock);
    if (option == nullptr) return JVMTI_ERROR_NULL_POINTER;
    s.sets.push_back(option);
    if (s.setResult != JVMTI_ERROR_NONE) return s.setResult;
    s.settings = option;
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL queryVmDump(jvmtiEnv *, jint size, char *buffer, jint *needed) {
    DumpState &s = dump();
    std::lock_guard<std::mutex> guard(s.lock);
    s.queries.push_back({size, buffer != nullptr, needed != nullptr});
    if (s.scriptNext < s.script.size()) {
        const std::pair<jvmtiError, jint> &a = s.script[s.scriptNext++];
        if (needed != nullptr) *needed = a.second;
        return a.first;
    }
    if (buffer == nullptr || needed == nullptr) return JVMTI_ERROR_NULL_POINTER;
    jint want = static_cast<jint>(s.settings.size()) + 1;
    if (size < want) {
        *needed = want;
        return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    }
    // Writes the whole declared size, as a VM padding its answer may: a
    // buffer smaller than declared shows up under the address sanitizer.
    memset(buffer, 0, static_cast<size_t>(size));
    memcpy(buffer, s.settings.c_str(), static_cast<size_t>(want));
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL resetVmDump(jvmtiEnv *) {
    DumpState &s = dump();
    std::lock_guard<std::mutex> guard(s.lock);
    s.resets++;
    if (s.resetResult != JVMTI_ERROR_NONE) return s.resetResult;
    s.settings = s.defaults;
    return JVMTI_ERROR_NONE;
}

}  // namespace

void installVmDump(const std::string &defaultSettings) {
    DumpState &s = dump();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.defaults = defaultSettings;
        s.settings = defaultSettings;
        s.script.clear();
        s.scriptNext = 0;
        s.setResult = JVMTI_ERROR_NONE;
        s.resetResult = JVMTI_ERROR_NONE;
        s.queries.clear();
        s.sets.clear();
        s.resets = 0;
    }
    offerExtension("com.velmor.SetVmDump", reinterpret_cast<jvmtiExtensionFunction>(setVmDump), 2);
    offerExtension("com.velmor.QueryVmDump", reinterpret_cast<jvmtiExtensionFunction>(queryVmDump), 4);
    offerExtension("com.velmor.ResetVmDump", reinterpret_cast<jvmtiExtensionFunction>(resetVmDump), 1);
}

void setDumpSettings(const std::string &text) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().settings = text;
}

std::string dumpSettings() {
    std::lock_guard<std::mutex> guard(dump().lock);
    return dump().settings;
}

void scriptVmDumpQuery(const std::vector<std::pair<jvmtiError, jint>> &answers) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().script = answers;
    dump().scriptNext = 0;
}

void setVmDumpSetResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().setResult = err;
}

void setVmDumpResetResult(jvmtiError err) {
    std::lock_guard<std::mutex> guard(dump().lock);
    dump().resetResult = err;
}

std::vector<VmDumpQueryCall> vmDumpQueryCalls() {
    std::lock_guard<std::mutex> guard(dump().lock);
    return dump().queries;
}

std::vector<std::string> vmDumpSetCalls() {
    std::lock_guard<std::mutex> guard(dump().lock);
    return dump().sets;
}

int vmDumpResetCalls() {
    std::lock_guard<std::mutex> guard(dump().lock);
    return dump().resets;
}

lvSetVmDumpFn vmDumpSetFunction() { return setVmDump; }
lvQueryVmDumpFn vmDumpQueryFunction() { return queryVmDump; }
lvResetVmDumpFn vmDumpResetFunction() { return resetVmDump; }

}  // namespace fakevm
