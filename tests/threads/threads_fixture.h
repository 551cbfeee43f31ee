// Fixture of the threads tests: a fresh stand-in VM with scripted threads and
// the dump extensions in the agent's slots, and a reader of the report.
#ifndef LUMIVANE_TESTS_THREADS_FIXTURE_H
#define LUMIVANE_TESTS_THREADS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/globals.h"
#include "agent/memory.h"
#include "startup/startup.h"
#include "agent/vm_extensions.h"
#include "agent_globals_support.h"
#include "fake_threads.h"
#include "fakevm.h"
#include "threads/threads.h"

namespace threadstest {

// What getThreads answered: null, or the text.
struct Answer {
    // Kept apart from the text because null and "" are different answers: equality compares both
    // members, so nullAnswer() does not equal textAnswer("").
    bool isNull;
    std::string text;
    bool operator==(const Answer &o) const { return isNull == o.isNull && text == o.text; }
};
// Lets gtest print a failed comparison. The quotes keep an empty text, or a text that reads
// (null), distinct from a null answer.
inline std::ostream &operator<<(std::ostream &os, const Answer &a) {
    return a.isNull ? os << "(null)" : os << '"' << a.text << '"';
}
inline Answer nullAnswer() { return {true, ""}; }
inline Answer textAnswer(const std::string &t) { return {false, t}; }

// Calls the native directly with a null class argument. A null result says nothing about why, so a
// test that cares must look at the pending exception itself.
inline Answer getThreads(bool withContended) {
    jstring s = Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getThreads(
        fakevm::jni(), nullptr, withContended ? JNI_TRUE : JNI_FALSE);
    if (s == nullptr) return nullAnswer();
    return textAnswer(fakevm::stringValue(s));
}

// One record of the report, split by its owned-monitor count (names in these
// tests hold no separator).
struct Record {
    std::string name;
    std::string priority;
    std::string state;
    std::string daemon;
    int count = -1;
    std::vector<std::string> owned;
    std::string contended;
    // Worked out as 6 + count rather than counted, so a test can hold it against countSeparators()
    // on the raw text.
    int separators = 0;
};

// Each field is closed by "@#", not merely divided by it: "a@#@#" gives "a" and "", and an empty
// text gives no fields. A tail without a separator fails the test and is left out of the result.
inline std::vector<std::string> fields(const std::string &text) {
    std::vector<std::string> f;
    size_t from = 0;
    while (from < text.size()) {
        size_t sep = text.find("@#", from);
        if (sep == std::string::npos) {
            ADD_FAILURE() << "report does not end in a separator: " << text;
            break;
        }
        f.push_back(text.substr(from, sep - from));
        from = sep + 2;
    }
    return f;
}

inline std::vector<Record> records(const std::string &text) {
    std::vector<std::string> f = fields(text);
    std::vector<Record> out;
    size_t at = 0;
    // Six fields make the shortest record: name, priority, state, daemon, a count of 0 and the
    // contended monitor.
    while (at + 6 <= f.size()) {
        Record r;
        r.name = f[at];
        r.priority = f[at + 1];
        r.state = f[at + 2];
        r.daemon = f[at + 3];
        // A field that is not a number makes stoi throw, which ends the test there instead of
        // reaching the check below.
        r.count = std::stoi(f[at + 4]);
        size_t m = at + 5;
        // The contended field at m + count must exist too, hence >=. With 6 fields and a count of
        // 1, m is 5 and 5 + 1 >= 6 is refused.
        if (r.count < 0 || m + static_cast<size_t>(r.count) >= f.size()) {
            ADD_FAILURE() << "record at field " << at << " runs past the report: " << text;
            return out;
        }
        r.owned.assign(f.begin() + static_cast<long>(m), f.begin() + static_cast<long>(m) + r.count);
        r.contended = f[m + static_cast<size_t>(r.count)];
        r.separators = 6 + r.count;
        out.push_back(r);
        // A count of 2 at field 0 puts the owned monitors at 5 and 6, the contended one at 7 and
        // the next record at 8.
        at = m + static_cast<size_t>(r.count) + 1;
    }
    EXPECT_EQ(at, f.size()) << "trailing fields in " << text;
    return out;
}

inline int countSeparators(const std::string &s) {
    int n = 0;
    for (size_t p = s.find("@#"); p != std::string::npos; p = s.find("@#", p + 2)) n++;
    return n;
}

struct ThreadsFixture : ::testing::Test {
    jclass objectClass = nullptr;
    jclass stringClass = nullptr;
    jclass lockClass = nullptr;

    void SetUp() override { freshVm(); }
    // A new stand-in VM with the agent bound to it (also between the cases
    // of one test).
    void freshVm() {
        deadPhase = 0;
        fakevm::reset();
        // Both resets come before the bindings, so that pti, the slots and the class handles set
        // below belong to the new VM.
        resetAgentGlobalsForTest();
        pti = fakevm::jvmti();
        fakevm::installThreads();
        fakevm::installVmDump();
        // The slots are filled by hand, so tests need no agentStart; the start-up test covers the
        // real binding.
        jvmtiSetVmDump = fakevm::vmDumpSetFunction();
        jvmtiQueryVmDump = fakevm::vmDumpQueryFunction();
        jvmtiResetVmDump = fakevm::vmDumpResetFunction();
        objectClass = fakevm::defineClass("java/lang/Object");
        stringClass = fakevm::defineClass("java/lang/String");
        lockClass = fakevm::defineClass("com/example/Lock");
    }
    void TearDown() override {
        deadPhase = 0;
        resetAgentGlobalsForTest();
    }

    static fakevm::FakeThread thread(const char *name, jint state) {
        fakevm::FakeThread t;
        t.name = name;
        t.state = state;
        return t;
    }
};

}  // namespace threadstest

#endif
