// getThreads on the stand-in VM: record format, states, monitors, the
// contended monitor, tolerated and fatal errors, deadPhase and references.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#include "agent/jni_calls.h"
#include "threads_fixture.h"

using fakevm::FakeThread;
using threadstest::Answer;
using threadstest::countSeparators;
using threadstest::getThreads;
using threadstest::nullAnswer;
using threadstest::records;
using threadstest::textAnswer;

namespace {

const jint kRunnable = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;
const jint kBlocked = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER;

struct ThreadReport : threadstest::ThreadsFixture {
    // "main" owning nothing, and a daemon "worker" owning two monitors and
    // blocked entering a third.
    std::vector<FakeThread> twoThreads() {
        FakeThread main = thread("main", kRunnable);
        FakeThread worker = thread("worker", kBlocked);
        worker.priority = 7;
        worker.daemon = JNI_TRUE;
        worker.owned = {objectClass, stringClass};
        worker.contended = lockClass;
        return {main, worker};
    }
};

const char *const kTwoThreadsWithContended =
    "main@#5@#RUNNABLE@#0@#0@#@#"
    "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#2@#Ljava/lang/Object;@#Ljava/lang/String;@#Lcom/example/Lock;@#";
const char *const kTwoThreadsWithoutContended =
    "main@#5@#RUNNABLE@#0@#0@#@#"
    "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#2@#Ljava/lang/Object;@#Ljava/lang/String;@#@#";

TEST_F(ThreadReport, RecordsInThreadOrderWithSixPlusCountSeparators) {
    fakevm::setThreads(twoThreads());
    std::string err;
    Answer a;
    err = fakevm::captureStderr([&] { a = getThreads(true); });
    EXPECT_EQ(a, textAnswer(kTwoThreadsWithContended));
    EXPECT_EQ(err, "");
    std::vector<threadstest::Record> r = records(a.text);
    ASSERT_EQ(r.size(), 2u);
    // No monitor owned, none contended: the count's separator and the closing
    // one stand side by side.
    EXPECT_EQ(countSeparators("main@#5@#RUNNABLE@#0@#0@#@#"), 6);
    EXPECT_NE(a.text.find("@#0@#@#worker"), std::string::npos);
    EXPECT_EQ(countSeparators(a.text), 6 + 8);
    EXPECT_EQ(r[1].count, 2);
    EXPECT_EQ(r[1].separators, 8);
}

TEST_F(ThreadReport, ContendedMonitorOnlyWhenAsked) {
    fakevm::setThreads(twoThreads());
    EXPECT_EQ(getThreads(false), textAnswer(kTwoThreadsWithoutContended));
    EXPECT_EQ(fakevm::jvmtiCalls("GetCurrentContendedMonitor"), 0);
    EXPECT_EQ(getThreads(true), textAnswer(kTwoThreadsWithContended));
    EXPECT_EQ(fakevm::jvmtiCalls("GetCurrentContendedMonitor"), 2);
}

TEST_F(ThreadReport, NamelessThreadIsListedAsNULL) {
    FakeThread t = thread("ignored", kRunnable);
    t.nullName = true;
    t.nullGroup = true;  // a thread that is ending has no group left
    t.nullLoader = true;
    fakevm::setThreads({t});
    EXPECT_EQ(getThreads(true), textAnswer("NULL@#5@#RUNNABLE@#0@#0@#@#"));
}

TEST_F(ThreadReport, ZeroThreadsIsNullNotEmpty) {
    fakevm::setThreads({});
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(getThreads(true), nullAnswer()); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(ThreadReport, DeadPhaseMakesNoVmCallAtAll) {
    fakevm::setThreads(twoThreads());
    deadPhase = 1;
    long allocs = fakevm::allocateCalls();
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(getThreads(true), nullAnswer()); });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fakevm::threadCallLog().empty());
    EXPECT_EQ(fakevm::allocateCalls(), allocs);
    for (const char *slot : {"GetAllThreads", "GetThreadInfo", "GetThreadState", "GetOwnedMonitorInfo",
                             "GetCurrentContendedMonitor", "GetClassSignature", "Allocate", "Deallocate"})
        EXPECT_EQ(fakevm::jvmtiCalls(slot), 0) << slot;
    for (const char *slot :
         {"GetObjectClass", "DeleteLocalRef", "EnsureLocalCapacity", "NewStringUTF", "ExceptionCheck", "NewLocalRef"})
        EXPECT_EQ(fakevm::jniCalls(slot), 0) << slot;
}

// The VM starts dying during the n-th VM call of a full report: the report is
// abandoned silently and no further VM call is made.
TEST_F(ThreadReport, DeadPhaseIsTestedBeforeEveryVmCall) {
    fakevm::setThreads(twoThreads());
    ASSERT_EQ(getThreads(true), textAnswer(kTwoThreadsWithContended));
    std::vector<std::string> full = fakevm::threadCallLog();
    // Every JVMTI query of the report is in the log, and so is JNI
    // GetObjectClass, which is not gated.
    ASSERT_EQ(std::count(full.begin(), full.end(), "GetClassSignature"), 3);
    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE("dying during call " + std::to_string(n) + " " + full[n]);
        freshVm();
        fakevm::setThreads(twoThreads());
        size_t calls = 0;
        fakevm::setThreadCallHook([&](const char *) {
            if (calls++ == n) deadPhase = 1;
        });
        Answer a;
        std::string err = fakevm::captureStderr([&] { a = getThreads(true); });
        std::vector<std::string> log = fakevm::threadCallLog();
        // A dying VM can still hand a class to a GetObjectClass that was under
        // way; JVMTI is not asked again.
        size_t allowed = n + 1;
        if (log.size() == n + 2 && log[n + 1] == "GetObjectClass") allowed = n + 2;
        EXPECT_EQ(log.size(), allowed);
        for (size_t i = n + 1; i < log.size(); i++) EXPECT_EQ(log[i], "GetObjectClass");
        // After the last VM call nothing is left to gate: the report is made.
        EXPECT_EQ(a, n + 1 == full.size() ? textAnswer(kTwoThreadsWithContended) : nullAnswer());
        EXPECT_EQ(err, "");
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        deadPhase = 0;
    }
}

// Every set bit replaces the text chosen so far, in the table's order (not
// that of the bit values); a word with none of the thirteen bits reads "NEW".
TEST_F(ThreadReport, StateTextIsTheLastSetBitOfTheTableOrder) {
    struct Case {
        jint state;
        const char *text;
    };
    const Case cases[] = {
        {0x191, "OBJECT WAIT"},
        {0x91, "WAITING INDEFINATELY"},
        {0xe1, "SLEEPING"},
        {0x291, "PARKED"},
        {0x401, "BLOCKED ON MONITOR EVENT"},
        {0x5, "RUNNABLE"},
        {0x400005, "NATIVE"},
        {0x100005, "SUSPENDED"},
        {0x200005, "INTERRUPTED"},
        {0x1, "ALIVE"},
        {0x2, "TERMINATED"},
        {0x81, "WAITING"},
        {0xa1, "WAITING WITH TIMEOUT"},
        {0x85, "WAITING"},     // 0x80 beats 0x4
        {0xc1, "SLEEPING"},    // 0x40 is tested after 0x80
        {0x700405, "NATIVE"},  // every flag set: the last row wins
        {0x0, "NEW"},          // no bit set
        {0x10000000, "NEW"},   // only a vendor bit
    };
    std::vector<FakeThread> threads;
    for (const Case &c : cases) threads.push_back(thread("t", c.state));
    fakevm::setThreads(threads);
    Answer a = getThreads(false);
    ASSERT_FALSE(a.isNull);
    std::vector<threadstest::Record> r = records(a.text);
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < r.size(); i++) {
        EXPECT_EQ(r[i].state, cases[i].text) << "state 0x" << std::hex << cases[i].state;
        EXPECT_STREQ(threadStateText(cases[i].state), cases[i].text);
    }
}

// A text field never carries the record separator as such: each "@#" inside
// a name or a class signature is written "\@#", so a name cannot forge a
// record or swallow the next one; every other text keeps its exact bytes.
TEST_F(ThreadReport, SeparatorsInsideTextFieldsAreEscaped) {
    struct Case {
        const char *name;
        const char *ownedClass;      // internal name of its one owned monitor's class, or null
        const char *contendedClass;  // internal name of the class it waits to enter, or null
        const char *record;
    };
    const Case cases[] = {
        {"evil@#5@#RUNNABLE@#0@#0@#", nullptr, nullptr, "evil\\@#5\\@#RUNNABLE\\@#0\\@#0\\@#@#5@#RUNNABLE@#0@#0@#@#"},
        {"real-worker", nullptr, nullptr, "real-worker@#5@#RUNNABLE@#0@#0@#@#"},
        {"@#", nullptr, nullptr, "\\@#@#5@#RUNNABLE@#0@#0@#@#"},
        {"@#@#", nullptr, nullptr, "\\@#\\@#@#5@#RUNNABLE@#0@#0@#@#"},
        {"@#@#@#@#@#", nullptr, nullptr, "\\@#\\@#\\@#\\@#\\@#@#5@#RUNNABLE@#0@#0@#@#"},
        {"@@##", nullptr, nullptr, "@\\@##@#5@#RUNNABLE@#0@#0@#@#"},
        {"a\\@#b", nullptr, nullptr, "a\\\\@#b@#5@#RUNNABLE@#0@#0@#@#"},
        // Without "@#" a text keeps its bytes: backslashes, lone '@' and '#',
        // modified UTF-8 (U+0000 as C0 80), a terminal escape.
        {"tail\\", nullptr, nullptr, "tail\\@#5@#RUNNABLE@#0@#0@#@#"},
        {"#@ @ # \\", nullptr, nullptr, "#@ @ # \\@#5@#RUNNABLE@#0@#0@#@#"},
        {"nul\xc0\x80"
         "euro\xe2\x82\xac\x1b[31m",
         nullptr, nullptr,
         "nul\xc0\x80"
         "euro\xe2\x82\xac\x1b[31m@#5@#RUNNABLE@#0@#0@#@#"},
        {"owner", "app/Odd@#Lock", "app/Wait@#5@#RUNNABLE@#0@#0@#",
         "owner@#5@#RUNNABLE@#0@#1@#Lapp/Odd\\@#Lock;@#Lapp/Wait\\@#5\\@#RUNNABLE\\@#0\\@#0\\@#;@#"},
    };
    std::vector<FakeThread> threads;
    std::string want;
    for (const Case &c : cases) {
        FakeThread t = thread(c.name, kRunnable);
        if (c.ownedClass != nullptr) t.owned = {fakevm::defineClass(c.ownedClass)};
        if (c.contendedClass != nullptr) t.contended = fakevm::defineClass(c.contendedClass);
        threads.push_back(t);
        want += c.record;
    }
    fakevm::setThreads(threads);
    std::string err;
    Answer a;
    err = fakevm::captureStderr([&] { a = getThreads(true); });
    EXPECT_EQ(a, textAnswer(want));
    EXPECT_EQ(err, "");
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(ThreadReport, PriorityAndDaemonFlagAsDecimals) {
    FakeThread low = thread("low", kRunnable);
    low.priority = 1;
    FakeThread odd = thread("odd", kRunnable);
    odd.priority = -3;  // whatever the VM says is shown
    odd.daemon = 2;     // any true jboolean reads "1"
    fakevm::setThreads({low, odd});
    EXPECT_EQ(getThreads(false), textAnswer("low@#1@#RUNNABLE@#0@#0@#@#odd@#-3@#RUNNABLE@#1@#0@#@#"));
}

struct ErrorCase {
    const char *slot;
    jvmtiError err;
};

void applyError(FakeThread &t, const char *slot, jvmtiError err) {
    std::string s = slot;
    if (s == "GetThreadInfo") t.infoError = err;
    if (s == "GetThreadState") t.stateError = err;
    if (s == "GetOwnedMonitorInfo") t.ownedError = err;
    if (s == "GetCurrentContendedMonitor") t.contendedError = err;
}

// Any error but the tolerated ones abandons the whole report; 112 says
// nothing, every other code is named.
TEST_F(ThreadReport, FatalErrorsAbandonTheReport) {
    const char *slots[] = {"GetAllThreads", "GetThreadInfo", "GetThreadState", "GetOwnedMonitorInfo",
                           "GetCurrentContendedMonitor"};
    const jvmtiError errors[] = {JVMTI_ERROR_WRONG_PHASE, JVMTI_ERROR_INVALID_THREAD,
                                 JVMTI_ERROR_MUST_POSSESS_CAPABILITY, JVMTI_ERROR_OUT_OF_MEMORY};
    for (const char *slot : slots) {
        for (jvmtiError err : errors) {
            SCOPED_TRACE(std::string(slot) + " " + std::to_string(err));
            freshVm();
            std::vector<FakeThread> threads = twoThreads();
            threads[0].owned.clear();
            // The error hits the second thread, after the first is complete.
            applyError(threads[1], slot, err);
            fakevm::setThreads(threads);
            if (std::string(slot) == "GetAllThreads") fakevm::setAllThreadsError(err);
            Answer a;
            std::string out = fakevm::captureStderr([&] { a = getThreads(true); });
            EXPECT_EQ(a, nullAnswer());
            std::string expected =
                err == JVMTI_ERROR_WRONG_PHASE
                    ? ""
                    : "lumivane: " + std::string(slot) + " returned an error " + std::to_string(err) + "\n";
            EXPECT_EQ(out, expected);
            EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        }
    }
}

// A thread that ended after GetAllThreads is listed owning nothing.
TEST_F(ThreadReport, ThreadNotAliveIsTolerated) {
    std::vector<FakeThread> threads = twoThreads();
    FakeThread gone = thread("gone", JVMTI_THREAD_STATE_TERMINATED);
    gone.owned = {objectClass};
    gone.contended = lockClass;
    gone.ownedError = JVMTI_ERROR_THREAD_NOT_ALIVE;
    FakeThread ending = thread("ending", kBlocked);
    ending.owned = {objectClass};
    ending.contended = lockClass;
    ending.contendedError = JVMTI_ERROR_THREAD_NOT_ALIVE;
    fakevm::setThreads({gone, threads[0], ending, threads[1]});
    Answer a;
    std::string err = fakevm::captureStderr([&] { a = getThreads(true); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(a, textAnswer(std::string("gone@#5@#TERMINATED@#0@#0@#@#") + "main@#5@#RUNNABLE@#0@#0@#@#" +
                            "ending@#5@#BLOCKED ON MONITOR EVENT@#0@#1@#Ljava/lang/Object;@#@#" +
                            "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#2@#Ljava/lang/Object;@#Ljava/lang/String;@#"
                            "Lcom/example/Lock;@#"));
    // "gone" was not asked for a contended monitor after answering 15.
    EXPECT_EQ(fakevm::jvmtiCalls("GetCurrentContendedMonitor"), 3);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

// A monitor whose class cannot be named costs its thread the list; the other
// threads are reported in full. 112 costs the list without a message.
TEST_F(ThreadReport, MonitorWithoutSignatureLeavesItsThreadWithCountZero) {
    jclass hidden = fakevm::defineClass("com/example/Hidden");
    for (jvmtiError err : {JVMTI_ERROR_INVALID_CLASS, JVMTI_ERROR_WRONG_PHASE}) {
        SCOPED_TRACE(err);
        fakevm::failClassSignature(hidden, err);
        std::vector<FakeThread> threads = twoThreads();
        FakeThread odd = thread("odd", kBlocked);
        odd.owned = {objectClass, hidden, stringClass};
        odd.contended = lockClass;
        fakevm::setThreads({threads[0], odd, threads[1]});
        Answer a;
        std::string out = fakevm::captureStderr([&] { a = getThreads(true); });
        EXPECT_EQ(out, err == JVMTI_ERROR_WRONG_PHASE
                           ? ""
                           : "lumivane: GetClassSignature returned an error " + std::to_string(err) + "\n");
        EXPECT_EQ(a, textAnswer(std::string("main@#5@#RUNNABLE@#0@#0@#@#") +
                                "odd@#5@#BLOCKED ON MONITOR EVENT@#0@#0@#Lcom/example/Lock;@#" +
                                "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#2@#Ljava/lang/Object;@#"
                                "Ljava/lang/String;@#Lcom/example/Lock;@#"));
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    }
}

// GetObjectClass of an owned monitor raising: described, cleared, and that
// thread's list is dropped.
TEST_F(ThreadReport, MonitorClassExceptionLeavesItsThreadWithCountZero) {
    FakeThread t = thread("t", kRunnable);
    t.owned = {objectClass, stringClass};
    fakevm::setThreads({t, thread("u", kRunnable)});
    fakevm::failJniCallAt("GetObjectClass", 2, "java/lang/OutOfMemoryError");
    Answer a;
    std::string err = fakevm::captureStderr([&] { a = getThreads(false); });
    EXPECT_EQ(a, textAnswer("t@#5@#RUNNABLE@#0@#0@#@#u@#5@#RUNNABLE@#0@#0@#@#"));
    EXPECT_NE(err.find("java.lang.OutOfMemoryError"), std::string::npos) << err;
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(fakevm::jniCallsWithPendingException(), 0);
}

// The contended monitor's class signature is not checked: without one the
// thread simply contends for nothing.
TEST_F(ThreadReport, ContendedSignatureFailureShowsNoContendedMonitor) {
    fakevm::failClassSignature(lockClass, JVMTI_ERROR_INVALID_CLASS);
    fakevm::setThreads(twoThreads());
    Answer a;
    std::string err = fakevm::captureStderr([&] { a = getThreads(true); });
    EXPECT_EQ(a, textAnswer(kTwoThreadsWithoutContended));
    EXPECT_EQ(err, "");
}

// A JNI call that raises (GetObjectClass of the contended object, the
// string conversion) abandons the report; the exception is described and cleared.
TEST_F(ThreadReport, RaisingJniCallAbandonsTheReportWithTheExceptionCleared) {
    for (const char *slot : {"GetObjectClass", "NewStringUTF"}) {
        SCOPED_TRACE(slot);
        std::vector<FakeThread> threads = twoThreads();
        if (std::string(slot) == "GetObjectClass") threads[1].owned.clear();
        fakevm::setThreads(threads);
        fakevm::failJniCallAt(slot, 1, "java/lang/OutOfMemoryError");
        Answer a;
        std::string err = fakevm::captureStderr([&] { a = getThreads(true); });
        EXPECT_EQ(a, nullAnswer());
        EXPECT_NE(err.find("java.lang.OutOfMemoryError"), std::string::npos) << err;
        EXPECT_FALSE(fakevm::exceptionPending());
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        fakevm::failJniCallAt(slot, 0);
    }
}

// Every reference the report was handed (threads, groups, loaders, monitors,
// the contended object, the classes it asked for) is gone afterwards, and
// room for the thread references was made before the first thread query.
TEST_F(ThreadReport, LocalReferencesAreDeclaredAndDeleted) {
    std::vector<FakeThread> threads;
    for (int i = 0; i < 40; i++) {
        std::vector<FakeThread> two = twoThreads();
        threads.push_back(two[i % 2]);
    }
    fakevm::setThreads(threads);
    long before = fakevm::liveLocalRefs();
    long ensureAtFirstQuery = -1;
    jint capacityAtFirstQuery = -1;
    fakevm::setThreadCallHook([&](const char *slot) {
        if (std::string(slot) == "GetThreadInfo" && ensureAtFirstQuery < 0) {
            ensureAtFirstQuery = fakevm::jniCalls("EnsureLocalCapacity");
            capacityAtFirstQuery = fakevm::lastEnsureLocalCapacity();
        }
    });
    jstring s = Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_threads_ThreadDataProvider_getThreads(
        fakevm::jni(), nullptr, JNI_TRUE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ensureAtFirstQuery, 1);
    EXPECT_GE(capacityAtFirstQuery, 40);
    // Only the answer itself is still referenced.
    EXPECT_EQ(fakevm::liveLocalRefs(), before + 1);
    EXPECT_EQ(fakevm::refMisuses(), 0);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

// Allocation failures anywhere give the full report or none, except inside
// one thread's monitor list, which only drops that list.
TEST_F(ThreadReport, AllocationFailureSweep) {
    std::vector<FakeThread> threads = twoThreads();
    FakeThread third = thread("third", JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_WAITING |
                                           JVMTI_THREAD_STATE_WAITING_INDEFINITELY | JVMTI_THREAD_STATE_IN_OBJECT_WAIT);
    third.owned = {lockClass};
    threads.push_back(third);
    const std::string full =
        std::string(kTwoThreadsWithContended) + "third@#5@#OBJECT WAIT@#0@#1@#Lcom/example/Lock;@#@#";
    const std::string workerDropped =
        "main@#5@#RUNNABLE@#0@#0@#@#worker@#7@#BLOCKED ON MONITOR EVENT@#1@#0@#Lcom/example/Lock;@#"
        "third@#5@#OBJECT WAIT@#0@#1@#Lcom/example/Lock;@#@#";
    const std::string thirdDropped = std::string(kTwoThreadsWithContended) + "third@#5@#OBJECT WAIT@#0@#0@#@#";
    int degraded = 0;
    int faulted = fakevm::allocationSweep(
        [&](bool faultHit) {
            Answer a;
            long refs = fakevm::liveLocalRefs();
            fakevm::captureStderr([&] { a = getThreads(true); });
            if (!faultHit) {
                EXPECT_EQ(a, textAnswer(full));
                return;
            }
            EXPECT_TRUE(a.isNull || a.text == workerDropped || a.text == thirdDropped) << a;
            if (!a.isNull) {
                degraded++;
                // The answer, and at most the monitors of the dropped list
                // not yet reached, which the VM releases on return.
                EXPECT_GE(fakevm::liveLocalRefs(), refs + 1);
                EXPECT_LE(fakevm::liveLocalRefs(), refs + 1 + 2);
            }
            EXPECT_FALSE(fakevm::exceptionPending());
        },
        [&] { fakevm::setThreads(threads); });
    EXPECT_GT(faulted, 10);
    // Each owned-monitor list takes an entry table, an entry and a copy per
    // monitor and the joined list: each of those failures is survived.
    EXPECT_GE(degraded, 2 * 3 + 4);
}

// Reports on several threads at once keep no shared state: each gets the full
// answer; a VM that starts dying meanwhile only turns answers into null.
TEST_F(ThreadReport, ConcurrentReportsAreIndependent) {
    fakevm::setThreads(twoThreads());
    for (int dying = 0; dying < 2; dying++) {
        SCOPED_TRACE(dying ? "dying meanwhile" : "alive");
        std::atomic<int> full{0}, none{0}, other{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; c++) {
            callers.emplace_back([&] {
                for (int i = 0; i < 50; i++) {
                    Answer a = getThreads(true);
                    if (a == textAnswer(kTwoThreadsWithContended))
                        full++;
                    else if (a.isNull)
                        none++;
                    else
                        other++;
                }
            });
        }
        if (dying) deadPhase = 1;
        for (std::thread &t : callers) t.join();
        EXPECT_EQ(other.load(), 0);
        if (!dying) {
            EXPECT_EQ(full.load(), 200);
        }
        EXPECT_EQ(full.load() + none.load(), 200);
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    }
}

}  // namespace

namespace {

// Room for the references of a thread that owns monitors is asked for without
// overflowing, however many monitors the VM claims; a count no list can hold
// costs that thread its list only.
TEST_F(ThreadReport, HugeOwnedMonitorCountAsksForRoomWithoutOverflow) {
    FakeThread liar = thread("liar", kRunnable);
    liar.owned = {objectClass};
    liar.reportedOwnedCount = INT_MAX;
    fakevm::setThreads({thread("main", kRunnable), liar});
    Answer a;
    std::string err = fakevm::captureStderr([&] { a = getThreads(false); });
    EXPECT_EQ(a, textAnswer("main@#5@#RUNNABLE@#0@#0@#@#liar@#5@#RUNNABLE@#0@#0@#@#"));
    EXPECT_EQ(err, "lumivane: OutOfMem : get_monitor_details cannot hold 2147483647 monitors.\n");
    EXPECT_EQ(fakevm::jniCalls("EnsureLocalCapacity"), 2);
    EXPECT_EQ(fakevm::lastEnsureLocalCapacity(), LV_LARGEST_LOCAL_REF_REQUEST);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

// A line's size covers its four texts and the fixed part; texts too long for
// one allocation together are refused instead of wrapping to a small size.
TEST(ThreadLineBytes, SumOfTheTextsAndTheFixedPartOrRefusal) {
    EXPECT_EQ(threadLineBytes(4, 8, 0, 0), 4 + 8 + LV_THREAD_RECORD_FIXED_BYTES);
    EXPECT_EQ(threadLineBytes(1, 2, 3, 4), 10 + LV_THREAD_RECORD_FIXED_BYTES);
    const size_t most = static_cast<size_t>(INT_MAX) - LV_THREAD_RECORD_FIXED_BYTES;
    EXPECT_EQ(threadLineBytes(most, 0, 0, 0), INT_MAX);
    EXPECT_EQ(threadLineBytes(most, 1, 0, 0), -1);
    const size_t half = static_cast<size_t>(INT_MAX) - 10;
    // Three texts just under 2^31 each: 2^32 and more, which a 32-bit size
    // would wrap to a small positive number.
    EXPECT_EQ(threadLineBytes(half, 5, half, half), -1);
    EXPECT_EQ(threadLineBytes(SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX), -1);
}

}  // namespace
