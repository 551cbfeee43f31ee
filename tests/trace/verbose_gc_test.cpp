// Verbose GC capture on the stand-in VM: the file holds exactly the delivered
// bytes in order; refusals; deregistration answers; missing extensions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <iterator>

#include "trace_test_support.h"

using namespace tracetest;

namespace {

jboolean available() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_isVerboseGCSubscribtionAvailable(
        fakevm::jni(), nullptr);
}
jboolean registerCapture(jstring name) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_registerVerboseGCSubscriber(
        fakevm::jni(), nullptr, name);
}
// Makes a VM string from the path and hands it to the jstring overload, which tests call directly
// when they need a null name or a string made beforehand.
jboolean registerCapture(const std::string &path) { return registerCapture(fakevm::newString(path.c_str())); }
jboolean deregisterCapture() {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_deregisterVerboseGCSubscriber(
        fakevm::jni(), nullptr);
}
// The length goes along with the pointer, so empty texts and texts with zero bytes inside are
// delivered as they are.
jvmtiError deliverText(const std::string &s) { return fakevm::trace::deliverVerboseGC(s.data(), jlong(s.size())); }

// Reads through a stream of its own, so it sees only bytes that have already left the capture's
// stream. A missing file reads as "", which is why tests that care about the difference also ask
// fileExists.
std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// stat follows symbolic links, so a link whose target is missing counts as not existing.
bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Adds a scratch directory of its own to the fresh trace VM of TraceTest, so capture files of
// different tests cannot meet.
class VerboseGC : public TraceTest {
protected:
    std::string dir;
    void SetUp() override {
        TraceTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lv_vgc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The base resets the trace and agent globals first; the directory with the capture files
        // goes afterwards.
        TraceTest::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) { return dir + "/" + name; }
};

TEST_F(VerboseGC, FileHoldsDeliveredBytesInOrder) {
    std::string file = path("gc.log");
    std::string err = fakevm::captureStderr([&] { EXPECT_TRUE(registerCapture(file)); });
    EXPECT_EQ(err, "lumivane: writing verbose gc data to " + file + "\n");
    EXPECT_EQ(fakevm::trace::state().verboseGCDescription, "Lumivane verbose GC subscriber");
    EXPECT_FALSE(fakevm::trace::state().verboseGCAlarmIsNull);
    EXPECT_EQ(fakevm::trace::state().verboseGCUserData, nullptr);
    // The agent must keep exactly the handle the VM issued, because deregistration passes it back;
    // the check on lastDeregisteredHandle below closes that loop.
    EXPECT_EQ(vgcsubscriptionID, fakevm::trace::state().verboseGCHandleIssued);
    EXPECT_NE(vgcsubscriptionID, nullptr);
    // Registration alone has already created the file, still without content.
    EXPECT_EQ(fileText(file), "");
    EXPECT_EQ(deliverText("abc"), JVMTI_ERROR_NONE);
    // An empty delivery is accepted and adds nothing, so "abc" and "de" end up adjacent.
    EXPECT_EQ(deliverText(""), JVMTI_ERROR_NONE);
    EXPECT_EQ(deliverText("de"), JVMTI_ERROR_NONE);
    // The explicit length 3 keeps the leading zero byte, which would otherwise end the string at
    // once. Together with 0xff it shows that bytes are written by count and not as text.
    std::string binary("\0\xff\n", 3);
    EXPECT_EQ(deliverText(binary), JVMTI_ERROR_NONE);
    EXPECT_TRUE(deregisterCapture());
    EXPECT_EQ(fakevm::trace::state().lastDeregisteredHandle, fakevm::trace::state().verboseGCHandleIssued);
    // Read after deregistration, so the result does not depend on when buffered output reaches the
    // file: 3 + 0 + 2 + 3 = 8 bytes are expected.
    EXPECT_EQ(fileText(file), "abcde" + binary);
    EXPECT_EQ(vgcFile.load(), nullptr);
    EXPECT_EQ(vgcsubscriptionID, nullptr);
}

TEST_F(VerboseGC, FileIsEmptiedAndOpenedCloseOnExec) {
    std::string file = path("old.log");
    { std::ofstream(file) << "previous run"; }
    ASSERT_TRUE(registerCapture(file));
    // The open stream can be reached only while the capture runs; deregistration sets vgcFile back
    // to null, so the flags have to be read before that.
    FILE *f = vgcFile.load();
    ASSERT_NE(f, nullptr);
    // F_GETFD reads the descriptor's flags. With FD_CLOEXEC set, a program started through exec
    // does not inherit the capture file.
    int flags = fcntl(fileno(f), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    EXPECT_EQ(fileText(file), "");
    EXPECT_TRUE(deregisterCapture());
}

TEST_F(VerboseGC, SecondRegistrationRefusedWhileCapturing) {
    std::string first = path("first.log"), second = path("second.log");
    ASSERT_TRUE(registerCapture(first));
    // One delivery before the refused attempt and one after it: "xyz" at the end shows that the
    // first stream stayed open and kept its position.
    ASSERT_EQ(deliverText("xy"), JVMTI_ERROR_NONE);
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(registerCapture(second)); });
    EXPECT_EQ(err, "");
    // The refusal comes before the second path is opened, so not even an empty file appears, and
    // the VM's register count stays at 1.
    EXPECT_FALSE(fileExists(second));
    EXPECT_EQ(fakevm::trace::state().verboseGCRegisterCalls, 1);
    ASSERT_EQ(deliverText("z"), JVMTI_ERROR_NONE);
    EXPECT_TRUE(deregisterCapture());
    EXPECT_EQ(fileText(first), "xyz");
}

TEST_F(VerboseGC, NullNameRefused) {
    // The cast selects the jstring overload; the std::string one could not carry a null name.
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(registerCapture(jstring(nullptr))); });
    EXPECT_EQ(err, "lumivane: null file name for registerVerboseGCSubscriber\n");
    EXPECT_EQ(fakevm::trace::state().verboseGCRegisterCalls, 0);
}

TEST_F(VerboseGC, UnopenablePathThenSuccess) {
    // The parent directories do not exist, so opening the file fails.
    std::string bad = path("no/such/dir/gc.log");
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(registerCapture(bad)); });
    EXPECT_EQ(err, "lumivane: Error opening a file for writing verbose gc. " + bad + "\n");
    // The file is opened before the VM is asked to subscribe, so a failed open leaves no
    // subscription to undo.
    EXPECT_EQ(fakevm::trace::state().verboseGCRegisterCalls, 0);
    EXPECT_EQ(vgcFile.load(), nullptr);
    // The failure path has to give back what it allocated on the way.
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    // A failed open must not leave the agent believing that a capture is running, so the next
    // registration succeeds.
    EXPECT_TRUE(registerCapture(path("gc.log")));
    EXPECT_TRUE(deregisterCapture());
}

// The capture file is opened inside the user's VM, under the VM's user, at a
// path the Java half was given: a planted symbolic link is never followed and
// nothing but a regular file is written or emptied. Each refusal says why in
// the usual message and leaves what is at the path as it was.
TEST_F(VerboseGC, OnlyARegularFileIsOpenedNeverThroughASymbolicLink) {
    // One obstacle: make puts it at the given path, and why is the reason expected in parentheses
    // at the end of the error message.
    struct Case {
        const char *what;
        const char *why;
        std::function<void(const std::string &)> make;
    };
    // The FIFO has no reader, and an ordinary blocking open for writing would wait for one, so
    // that case also shows that registration returns at all.
    const Case cases[] = {
        {"link to a file", "a symbolic link, not followed",
         [&](const std::string &p) {
             { std::ofstream(path("victim")) << "precious"; }
             ASSERT_EQ(symlink(path("victim").c_str(), p.c_str()), 0);
         }},
        {"dangling link", "a symbolic link, not followed",
         [&](const std::string &p) { ASSERT_EQ(symlink(path("planted").c_str(), p.c_str()), 0); }},
        {"directory", "a directory, not a regular file",
         [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"FIFO without a reader", "a FIFO, not a regular file",
         [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("gc.log");
        // An ASSERT inside make leaves only the lambda, not the test; the lstat check that follows
        // stops the test if nothing was put at the path.
        c.make(file);
        struct stat before;
        // lstat describes the link itself and not its target, so the mode and inode comparison
        // below is about the entry at the path.
        ASSERT_EQ(lstat(file.c_str(), &before), 0);
        std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(registerCapture(file)); });
        EXPECT_EQ(err, "lumivane: Error opening a file for writing verbose gc. " + file + " (" + c.why + ")\n");
        EXPECT_EQ(fakevm::trace::state().verboseGCRegisterCalls, 0);
        EXPECT_EQ(vgcFile.load(), nullptr);
        EXPECT_EQ(fakevm::outstandingBlocks(), 0);
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Opening a dangling link with creation allowed would create its target, so the target's
        // absence shows that the link was not followed.
        EXPECT_FALSE(fileExists(path("planted"))) << "the link's target was created";
        // Only the first case makes this file; its content must have survived the refused
        // registration.
        if (fileExists(path("victim"))) {
            EXPECT_EQ(fileText(path("victim")), "precious");
        }
        // All cases use the name gc.log, so the directory is emptied between them. The asterisk
        // stands outside the quotes for the shell to expand it.
        std::string cmd = "rm -rf '" + dir + "'/*";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // And the path works once it is free again.
    EXPECT_TRUE(registerCapture(path("gc.log")));
    EXPECT_TRUE(deregisterCapture());
}

// The file holds the VM's data: created for its owner alone, whatever umask the VM runs with.
TEST_F(VerboseGC, NewFileIsCreatedForItsOwnerOnlyEvenUnderUmaskZero) {
    // With a mask of 0 nothing is stripped from the mode asked for, so a file created with 0666
    // would show up as 0666. The mask belongs to the whole process and is therefore restored
    // before the first assertion can leave the test.
    mode_t old = umask(0);
    std::string file = path("gc.log");
    jboolean ok = registerCapture(file);
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type that st_mode also
    // carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(deliverText("gc"), JVMTI_ERROR_NONE);
    EXPECT_TRUE(deregisterCapture());
    EXPECT_EQ(fileText(file), "gc");
}

// A regular file already there is emptied and keeps its mode, as before.
TEST_F(VerboseGC, ExistingRegularFileIsEmptiedAndKeepsItsMode) {
    std::string file = path("gc.log");
    { std::ofstream(file) << "previous run"; }
    // 0640 differs from the 0600 a new file gets, so finding it afterwards shows that the file was
    // neither replaced nor given a new mode.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(registerCapture(file));
    ASSERT_EQ(deliverText("new"), JVMTI_ERROR_NONE);
    EXPECT_TRUE(deregisterCapture());
    EXPECT_EQ(fileText(file), "new");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(VerboseGC, RefusedSubscriptionClosesFileAndStaysIdle) {
    std::string file = path("gc.log");
    // The open succeeds and only the subscription is refused, so the agent has to close the stream
    // again. The empty file stays behind.
    fakevm::trace::setVerboseGCRegisterResult(JVMTI_ERROR_NOT_AVAILABLE);
    std::string err = fakevm::captureStderr([&] { EXPECT_FALSE(registerCapture(file)); });
    EXPECT_EQ(err, "lumivane: verboseGCsubscribe failed: 98\n");
    EXPECT_EQ(vgcFile.load(), nullptr);
    EXPECT_EQ(vgcsubscriptionID, nullptr);
    EXPECT_TRUE(fileExists(file));
    EXPECT_EQ(fileText(file), "");
    fakevm::trace::setVerboseGCRegisterResult(JVMTI_ERROR_NONE);
    EXPECT_TRUE(registerCapture(file));
    EXPECT_TRUE(deregisterCapture());
}

// What the VM answers to a deregistration, what the Java half must then get, and the exact text
// expected on stderr.
struct DeregisterCase {
    jvmtiError answer;
    jboolean want;
    const char *wantErr;
};

TEST_F(VerboseGC, DeregistrationAnswers) {
    // NOT_AVAILABLE counts as success and is not logged. The other errors give false and print
    // their numeric code, but the capture ends in those rounds too.
    const DeregisterCase cases[] = {
        {JVMTI_ERROR_NONE, JNI_TRUE, ""},
        {JVMTI_ERROR_NOT_AVAILABLE, JNI_TRUE, ""},
        {JVMTI_ERROR_INTERNAL, JNI_FALSE, "lumivane: verboseGCunsubscribe failed: 113\n"},
        {JVMTI_ERROR_INVALID_ENVIRONMENT, JNI_FALSE, "lumivane: verboseGCunsubscribe failed: 116\n"},
    };
    int round = 0;
    for (const DeregisterCase &c : cases) {
        SCOPED_TRACE(c.answer);
        std::string file = path(("gc" + std::to_string(round++) + ".log").c_str());
        ASSERT_TRUE(registerCapture(file));
        ASSERT_EQ(deliverText("gc"), JVMTI_ERROR_NONE);
        // Saved now because deregistration clears vgcsubscriptionID before the handle can be
        // compared.
        void *handle = vgcsubscriptionID;
        fakevm::trace::setVerboseGCDeregisterResult(c.answer);
        jboolean got = JNI_FALSE;
        std::string err = fakevm::captureStderr([&] { got = deregisterCapture(); });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(err, c.wantErr);
        EXPECT_EQ(fakevm::trace::state().lastDeregisteredHandle, handle);
        EXPECT_EQ(vgcFile.load(), nullptr);
        EXPECT_EQ(vgcsubscriptionID, nullptr);
        // Output the VM still delivers after a refused deregistration is not written.
        if (fakevm::trace::state().verboseGCSubscribed) {
            EXPECT_EQ(deliverText("late"), JVMTI_ERROR_NONE);
        }
        EXPECT_EQ(fileText(file), "gc");
        // Back to success, so that the follow-up capture of this round can be closed with a true
        // answer.
        fakevm::trace::setVerboseGCDeregisterResult(JVMTI_ERROR_NONE);
        // A new capture is accepted.
        EXPECT_TRUE(registerCapture(file + ".next"));
        EXPECT_TRUE(deregisterCapture());
    }
}

TEST_F(VerboseGC, RefusedDeregistrationStillEndsCaptureWhileVMDelivers) {
    std::string file = path("gc.log");
    ASSERT_TRUE(registerCapture(file));
    fakevm::trace::setVerboseGCDeregisterResult(JVMTI_ERROR_INTERNAL);
    EXPECT_FALSE(deregisterCapture());
    // The test needs this state: the refusal left the VM subscribed, so the next delivery still
    // reaches the agent, which must drop it because its file is closed.
    ASSERT_TRUE(fakevm::trace::state().verboseGCSubscribed);
    EXPECT_EQ(deliverText("after"), JVMTI_ERROR_NONE);
    EXPECT_EQ(fileText(file), "");
}

// Without a capture the call is still passed to the VM, and its answer is translated by the same
// rules as for a running capture.
TEST_F(VerboseGC, DeregistrationWithoutCaptureCallsVMWithNullHandle) {
    const DeregisterCase cases[] = {
        {JVMTI_ERROR_NONE, JNI_TRUE, ""},
        {JVMTI_ERROR_NOT_AVAILABLE, JNI_TRUE, ""},
        {JVMTI_ERROR_ILLEGAL_ARGUMENT, JNI_FALSE, "lumivane: verboseGCunsubscribe failed: 103\n"},
    };
    int calls = 0;
    for (const DeregisterCase &c : cases) {
        fakevm::trace::setVerboseGCDeregisterResult(c.answer);
        jboolean got = JNI_FALSE;
        std::string err = fakevm::captureStderr([&] { got = deregisterCapture(); });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(err, c.wantErr);
        // The VM must be called once per case, so the count goes 1, 2, 3.
        EXPECT_EQ(fakevm::trace::state().verboseGCDeregisterCalls, ++calls);
        EXPECT_EQ(fakevm::trace::state().lastDeregisteredHandle, nullptr);
    }
}

TEST_F(VerboseGC, WithoutExtensions) {
    TraceSlots s;
    s.verboseGCRegister = false;
    bindTraceSlots(s);
    // Availability depends on the register slot alone: it turns true below although the deregister
    // slot is missing there.
    EXPECT_FALSE(available());
    std::string err = fakevm::captureStderr([&] {
        EXPECT_FALSE(registerCapture(path("gc.log")));
        // A null name normally prints a message. The empty stderr shows that the missing extension
        // is noticed before the name is looked at.
        EXPECT_FALSE(registerCapture(jstring(nullptr)));
        EXPECT_FALSE(deregisterCapture());
    });
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fileExists(path("gc.log")));
    EXPECT_EQ(fakevm::trace::state().verboseGCDeregisterCalls, 0);

    s.verboseGCRegister = true;
    s.verboseGCDeregister = false;
    bindTraceSlots(s);
    EXPECT_TRUE(available());
    EXPECT_FALSE(deregisterCapture());
    EXPECT_EQ(fakevm::trace::state().verboseGCDeregisterCalls, 0);
}

TEST_F(VerboseGC, NameCharactersUnavailable) {
    // Makes the first request for the name's characters fail, before there is a path to open.
    fakevm::failJniCallAt("GetStringUTFChars", 1);
    EXPECT_FALSE(registerCapture(path("gc.log")));
    // Clears any exception the failed call left pending before the test goes on using the VM.
    fakevm::jni()->ExceptionClear();
    EXPECT_FALSE(fileExists(path("gc.log")));
    EXPECT_EQ(fakevm::trace::state().verboseGCRegisterCalls, 0);
    // Nothing was obtained, so nothing may be released.
    EXPECT_EQ(fakevm::jniCalls("ReleaseStringUTFChars"), 0);
}

TEST_F(VerboseGC, CallbacksAnswerNone) {
    EXPECT_EQ(verboseGCAlarm(nullptr, nullptr, nullptr), JVMTI_ERROR_NONE);
    // No capture open: the subscriber writes nowhere and still answers 0.
    EXPECT_EQ(verboseGCSubscriber(pti, const_cast<char *>("x"), 1, nullptr), JVMTI_ERROR_NONE);
}

TEST_F(VerboseGC, ConcurrentRegistrationsOpenOneCapture) {
    constexpr int kThreads = 8, kRounds = 20;
    // The names are made up front on the test's own thread, so the workers do nothing but
    // register, each with a path of its own.
    std::vector<jstring> names;
    for (int t = 0; t < kThreads; ++t)
        names.push_back(fakevm::newString(path(("c" + std::to_string(t)).c_str()).c_str()));
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> accepted{0};
        // Holds the workers back until all of them have been started, so that their registrations
        // overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        std::string err = fakevm::captureStderr([&] {
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    while (!go.load()) std::this_thread::yield();
                    if (registerCapture(names[t])) accepted++;
                });
            }
            go = true;
            // Joined inside the capture, so messages from the workers are still caught and no
            // worker outlives the counters it refers to.
            for (std::thread &th : threads) th.join();
        });
        EXPECT_EQ(accepted.load(), 1) << err;
        // The VM is not reset between rounds, so its count grows by one per round, from 1 to 20.
        // The seven losers of a round must be turned away before they reach it.
        EXPECT_EQ(fakevm::trace::state().verboseGCRegisterCalls, round + 1);
        // Ends the winner's capture; otherwise the next round would accept nobody.
        ASSERT_TRUE(deregisterCapture());
    }
}

// VM threads keep delivering while captures open and close, also after
// refused deregistrations (when the VM goes on delivering): every file holds
// whole deliveries only, and no write reaches a closed stream.
TEST_F(VerboseGC, ConcurrentDeliveriesWhileCapturesOpenAndClose) {
    constexpr int kVMThreads = 4, kRounds = 30;
    constexpr long kDeliveriesPerRound = 200;
    static const char kToken[] = "0123456789";
    std::atomic<bool> done{false};
    std::atomic<long> deliveries{0};
    std::vector<std::thread> vm;
    for (int t = 0; t < kVMThreads; ++t) {
        vm.emplace_back([&] {
            while (!done.load()) {
                verboseGCSubscriber(pti, const_cast<char *>(kToken), 10, nullptr);
                deliveries++;
            }
        });
    }
    std::vector<std::string> files;
    std::string err = fakevm::captureStderr([&] {
        for (int round = 0; round < kRounds; ++round) {
            files.push_back(path(("r" + std::to_string(round) + ".log").c_str()));
            EXPECT_TRUE(registerCapture(files.back()));
            // Waits until the threads have counted 200 more calls, so that the capture is open
            // while deliveries arrive.
            long until = deliveries.load() + kDeliveriesPerRound;
            while (deliveries.load() < until) std::this_thread::yield();
            // Odd rounds are refused and even ones accepted, 15 of each, so both ways of closing
            // the file run against the delivering threads.
            fakevm::trace::setVerboseGCDeregisterResult(round % 2 ? JVMTI_ERROR_INTERNAL : JVMTI_ERROR_NONE);
            EXPECT_EQ(deregisterCapture(), round % 2 ? JNI_FALSE : JNI_TRUE);
        }
    });
    // Set only after the last capture has closed, so every close happened while the threads were
    // still delivering.
    done = true;
    for (std::thread &th : vm) th.join();
    long written = 0;
    for (const std::string &f : files) {
        std::string text = fileText(f);
        // Each delivery is the same 10 bytes. A cut or interleaved write would show as a size that
        // is no multiple of 10 or as a slice that differs from the token.
        ASSERT_EQ(text.size() % 10, 0u) << f;
        for (size_t at = 0; at < text.size(); at += 10) ASSERT_EQ(text.compare(at, 10, kToken), 0) << f << " at " << at;
        written += long(text.size() / 10);
    }
    // Without this the test would also pass if every file had stayed empty.
    EXPECT_GT(written, 0);
}

TEST_F(VerboseGC, RegistrationSweep) {
    std::string file = path("sweep.log");
    // Repeats the registration with injected allocation failures; faultHit tells the body whether
    // its run met one, and the result counts those runs.
    int faulted = fakevm::allocationSweep([&](bool faultHit) {
        jboolean ok = JNI_FALSE;
        std::string err = fakevm::captureStderr([&] { ok = registerCapture(file); });
        EXPECT_EQ(ok, faultHit ? JNI_FALSE : JNI_TRUE) << err;
        EXPECT_EQ(vgcFile.load() != nullptr, !faultHit);
        if (!faultHit) {
            EXPECT_EQ(err, "lumivane: writing verbose gc data to " + file + "\n");
        }
        // Holds in both outcomes: the characters of the name are released even when the allocation
        // after them fails.
        EXPECT_EQ(fakevm::jniCalls("GetStringUTFChars"), fakevm::jniCalls("ReleaseStringUTFChars"));
        // The answer is ignored because a run that met the fault has no capture to end; in the
        // other run this closes the file.
        deregisterCapture();
    });
    EXPECT_EQ(faulted, 1);  // the native copy of the path
}

TEST_F(VerboseGC, AvailabilityAndDeregistrationSweeps) {
    std::string file = path("sweep.log");
    EXPECT_EQ(fakevm::allocationSweep([&](bool) { EXPECT_TRUE(available()); }), 0);
    // The second function opens a capture before the body runs, so the sweep covers deregistration
    // alone. The result 0 means that it needs no allocation that could fail.
    int faulted = fakevm::allocationSweep(
        [&](bool) {
            EXPECT_TRUE(deregisterCapture());
            EXPECT_EQ(vgcFile.load(), nullptr);
        },
        [&] { ASSERT_TRUE(registerCapture(file)); });
    EXPECT_EQ(faulted, 0);
}

}  // namespace
