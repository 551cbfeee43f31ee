// Method dictionary on the stand-in VM: name offsets and result codes, arrays
// left untouched on every failure, the pointer list and getMethodID.
#include "method_dictionary_test_support.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "agent/jni_calls.h"

namespace {

// Runs the dictionary calls that rest on the VM's extension functions against scripted classes,
// and checks their answers, messages and call counts. Two global slots steer them:
// jvmtiGetMethodAndClassNames resolves the names for a batch of method pointers, and getZ7method
// turns each jmethodID of the class walk into such a pointer. HeapVmTest::SetUp clears both, so a
// fixture fills the slot it needs after the base set-up. Names come back through the caller's
// arrays, whose int contents must survive a failed call; the pointer list comes back as one string
// or null. The last test looks up a single method by name and signature.
void resolve(JNIEnv *jni, jlongArray p, jintArray codes, jintArray first, jintArray second, jint count,
             jbyteArray names) {
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getMethodAndClassNames(
        jni, nullptr, p, codes, first, second, count, names);
}

jstring pointers(JNIEnv *jni) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getAllRunningClassPointers(
        jni, nullptr);
}

// Builds the text the pointer list must equal: a comma follows each pointer, the last one too. A
// 64-bit pointer printed by glibc takes at most 18 characters, so 40 leave room for the comma and
// the terminator.
std::string pointerText(const std::vector<void *> &ps) {
    std::string s;
    char entry[40];
    for (void *p : ps) {
        snprintf(entry, sizeof(entry), "%p,", p);
        s += entry;
    }
    return s;
}

TEST_F(HeapVmTest, IsSupportedFollowsTheNamesSlotOnly) {
    // Asked three times with the slots changed in between, so the answer has to follow them as
    // they are at each call. GetZ7method alone does not count as support; the names function alone
    // does, although the pointer list is then null.
    auto supported = [&] {
        return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_isSupported(
            jni, nullptr);
    };
    EXPECT_EQ(JNI_FALSE, supported());
    getZ7method = fakevm::z7methodFunction();
    EXPECT_EQ(JNI_FALSE, supported());
    jvmtiGetMethodAndClassNames = fakevm::methodAndClassNamesFunction();
    getZ7method = nullptr;
    EXPECT_EQ(JNI_TRUE, supported());
    EXPECT_EQ(nullptr, pointers(jni));  // no GetZ7method: no pointer list
}

class MethodNamesTest : public NameBatchTest {
public:
    void SetUp() override {
        NameBatchTest::SetUp();
        jvmtiGetMethodAndClassNames = fakevm::methodAndClassNamesFunction();
        jclass cls = fakevm::loadHeapClass("app/Shop");
        // The extension is given method pointers, not jmethodIDs, so each identifier goes through
        // vmMethodOf first.
        run = fakevm::vmMethodOf(fakevm::addHeapMethod(cls, "run", "()V"));
        stop = fakevm::vmMethodOf(fakevm::addHeapMethod(cls, "stop", "(I)V"));
        refused = fakevm::vmMethodOf(fakevm::addHeapMethod(cls, "refused", "()V"));
        // 23 + 100 = 123 differs from the 23 that the unknown pointer gets, so the test can tell
        // that each record's own code is passed on, not one general error.
        fakevm::setMethodNameCode(refused, JVMTI_ERROR_INVALID_METHODID + 100);
        // run, an unknown pointer, stop, one with a scripted code.
        methods = longArray(jni, {reinterpret_cast<jlong>(run), 0x1234, reinterpret_cast<jlong>(stop),
                                  reinterpret_cast<jlong>(refused)});
        freshAnswerArrays();
        // Ample for the two methods that get names: they need 15 + 16 = 31 bytes.
        buffer = static_cast<jbyteArray>(fakevm::newPrimitiveArray('B', 64));
    }

    // Public for the case lambdas, which reach the fixture through a MethodNamesTest reference.
    void *run = nullptr, *stop = nullptr, *refused = nullptr;
    jlongArray methods = nullptr;
};

TEST_F(MethodNamesTest, CodesAndOffsetsOfEachRecord) {
    std::string err = fakevm::captureStderr([&] { resolve(jni, methods, codes, first, second, 4, buffer); });
    EXPECT_EQ("", err);
    // The extension is told the length of the caller's own array, which bounds what it may write.
    EXPECT_EQ(64, fakevm::lastNameBufferLength());
    EXPECT_EQ((std::vector<jint>{0, JVMTI_ERROR_INVALID_METHODID, 0, JVMTI_ERROR_INVALID_METHODID + 100}),
              ints(jni, codes));
    // A record without a name takes no room in the buffer. The first record fills 4 bytes for run
    // and 11 for its class, so stop starts at 15 and its class at 15 + 5 = 20, as if the unknown
    // pointer between them were not there.
    std::vector<jint> f = ints(jni, first), s = ints(jni, second);
    // Methods without a name keep the caller's offsets.
    EXPECT_EQ((std::vector<jint>{0, -8, 15, -8}), f);
    EXPECT_EQ((std::vector<jint>{4, -9, 20, -9}), s);
    EXPECT_EQ("run", nameAt(f[0]));
    EXPECT_EQ("Lapp/Shop;", nameAt(s[0]));
    EXPECT_EQ("stop", nameAt(f[2]));
    EXPECT_EQ("Lapp/Shop;", nameAt(s[2]));
    EXPECT_FALSE(fakevm::exceptionPending());
}

TEST_F(MethodNamesTest, OnlyTheFirstCountMethodsAreResolved) {
    // The arrays hold four methods, but entries from count on must keep the marks -7 and -8.
    resolve(jni, methods, codes, first, second, 1, buffer);
    EXPECT_EQ((std::vector<jint>{0, -7, -7, -7}), ints(jni, codes));
    EXPECT_EQ((std::vector<jint>{0, -8, -8, -8}), ints(jni, first));
}

// Every way of ending early: no int array changes, the exact message; the
// name buffer holds what the extension wrote (copied back even when it
// failed) and nothing otherwise.
TEST_F(MethodNamesTest, ArraysUntouchedOnEveryFailure) {
    struct Case {
        const char *what;
        std::function<void(MethodNamesTest &)> inject;
        jint count;
        const char *message;
        long extensionCalls;
        // The name found at offset 0 afterwards. Cases that end before the extension runs leave it
        // out and expect an empty name; the others expect run, the first method of the batch.
        const char *firstName = "";
    };
    // The hook on GetByteArrayElements sets deadPhase after the check on entry has passed, so a
    // second check has to keep the extension from being called. Failing the first, second and
    // third GetIntArrayElements in turn shows that int arrays already borrowed go back unchanged
    // when a later one cannot be had. In these three cases the extension has already run, hence
    // one call and a written buffer.
    const Case cases[] = {
        {"count 0", [](MethodNamesTest &) {}, 0, "", 0},
        {"count negative", [](MethodNamesTest &) {}, -3, "", 0},
        {"no extension", [](MethodNamesTest &) { jvmtiGetMethodAndClassNames = nullptr; }, 4, "", 0},
        {"dead on entry", [](MethodNamesTest &) { deadPhase.store(1); }, 4, "", 0},
        {"count beyond the arrays", [](MethodNamesTest &) {}, 5,
         "lumivane: getMethodAndClassNames: an array holds fewer than 5 elements; nothing resolved.\n", 0},
        {"short code array", [](MethodNamesTest &t) { t.codes = intArray(t.jni, 3, -7); }, 4,
         "lumivane: getMethodAndClassNames: an array holds fewer than 4 elements; nothing resolved.\n", 0},
        {"short first offsets", [](MethodNamesTest &t) { t.first = intArray(t.jni, 3, -8); }, 4,
         "lumivane: getMethodAndClassNames: an array holds fewer than 4 elements; nothing resolved.\n", 0},
        {"null second offsets", [](MethodNamesTest &t) { t.second = nullptr; }, 4,
         "lumivane: getMethodAndClassNames: an array holds fewer than 4 elements; nothing resolved.\n", 0},
        {"short method array",
         [](MethodNamesTest &t) {
             t.methods = longArray(t.jni, {1, 2});
         },
         4, "lumivane: getMethodAndClassNames: an array holds fewer than 4 elements; nothing resolved.\n", 0},
        {"long elements", [](MethodNamesTest &) { fakevm::failJniCallAt("GetLongArrayElements", 1); }, 4,
         "lumivane: getMethodAndClassNames failed to retrieve method identifiers.\n", 0},
        {"byte elements", [](MethodNamesTest &) { fakevm::failJniCallAt("GetByteArrayElements", 1); }, 4,
         "lumivane: getMethodAndClassNames failed to retrieve method name buffer.\n", 0},
        {"dying before the extension",
         [](MethodNamesTest &) { fakevm::setDuringGetByteArrayElements([] { deadPhase.store(1); }); }, 4, "", 0},
        {"extension fails", [](MethodNamesTest &) { fakevm::setMethodAndClassNamesResult(JVMTI_ERROR_OUT_OF_MEMORY); },
         4, "lumivane: getMethodAndClassNames failed to retrieve method names (rc=110).\n", 1, "run"},
        {"code elements", [](MethodNamesTest &) { fakevm::failJniCallAt("GetIntArrayElements", 1); }, 4, "", 1, "run"},
        {"first offset elements", [](MethodNamesTest &) { fakevm::failJniCallAt("GetIntArrayElements", 2); }, 4, "", 1,
         "run"},
        {"second offset elements", [](MethodNamesTest &) { fakevm::failJniCallAt("GetIntArrayElements", 3); }, 4, "", 1,
         "run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Has to follow SetUp, which fills the names slot and remakes the arrays; run earlier, the
        // change would be overwritten.
        c.inject(*this);
        std::string err = fakevm::captureStderr([&] { resolve(jni, methods, codes, first, second, c.count, buffer); });
        EXPECT_EQ(c.message, err);
        EXPECT_EQ(c.extensionCalls, fakevm::methodAndClassNamesCalls());
        EXPECT_EQ(c.firstName, nameAt(0));
        // A failed elements call can leave its exception pending for the Java caller. It is
        // cleared here because JNI allows few calls while one is pending, and the arrays are still
        // to be read.
        if (fakevm::exceptionPending()) jni->ExceptionClear();
        deadPhase.store(0);
        expectWholeArraysUntouched();
        TearDown();
    }
}

TEST_F(MethodNamesTest, AllocationFailureSweep) {
    int faulted = fakevm::allocationSweep(
        [&](bool faultHit) {
            fakevm::captureStderr([&] { resolve(jni, methods, codes, first, second, 4, buffer); });
            // No half answer: when either table cannot be allocated, codes and offsets both keep
            // the caller's values.
            if (faultHit) {
                expectUntouched();
            } else {
                EXPECT_EQ((std::vector<jint>{0, JVMTI_ERROR_INVALID_METHODID, 0, JVMTI_ERROR_INVALID_METHODID + 100}),
                          ints(jni, codes));
            }
        },
        [&] { freshAnswerArrays(); });
    EXPECT_EQ(2, faulted);  // the pointer array and the record array
}

class MethodPointersTest : public ListedMethodsTest<void *, fakevm::vmMethodOf> {
protected:
    void SetUp() override {
        ListedMethodsTest::SetUp();
        // Set after the base set-up, which clears the slot; without it the pointer list is null
        // whatever the classes hold.
        getZ7method = fakevm::z7methodFunction();
    }
};

TEST_F(MethodPointersTest, ListsEveryResolvedMethodInOrderAndGrows) {
    std::vector<void *> expected;
    // 3 classes: room for 30 pointers at first; 37 methods need one step of growth.
    classWithMethods("Big", 30, &expected);
    jclass broken = classWithMethods("Broken", 4, nullptr);
    fakevm::failClassMethods(broken, JVMTI_ERROR_CLASS_NOT_PREPARED);
    // Built by hand so that the method GetZ7method refuses comes before the good ones: it must be
    // left out without a gap or a message. Big's 30 and these 7 give 37 pointers. Broken adds
    // none, because GetClassMethods fails for it.
    jclass small = fakevm::loadHeapClass("Small");
    jmethodID skipped = fakevm::addHeapMethod(small, "skipped", "()V");
    fakevm::failZ7method(skipped, JVMTI_ERROR_INVALID_METHODID);
    for (int i = 0; i < 7; i++) {
        std::string m = "s" + std::to_string(i);
        expected.push_back(fakevm::vmMethodOf(fakevm::addHeapMethod(small, m.c_str(), "()V")));
    }
    long deletes = fakevm::jniCalls("DeleteLocalRef");
    long refs = fakevm::liveLocalRefs();
    std::string text;
    std::string err = fakevm::captureStderr([&] { text = javaText(pointers(jni)); });
    EXPECT_EQ(pointerText(expected), text);
    EXPECT_EQ(',', text.back());
    EXPECT_EQ("", err);
    EXPECT_EQ(3, fakevm::jniCalls("DeleteLocalRef") - deletes);  // one per class, as each is done
    EXPECT_EQ(refs + 1, fakevm::liveLocalRefs());                // only the result string is left
    EXPECT_GE(fakevm::lastEnsureLocalCapacity(), 3);
}

// As for the histogram: the room is every class reference plus the margin,
// held at the most HotSpot grants in one request.
TEST_F(MethodPointersTest, RoomIsEveryClassReferencePlusTheMargin) {
    std::vector<void *> expected;
    int loaded = 0;
    for (int classes : {3, 70000}) {
        SCOPED_TRACE(classes);
        for (; loaded < classes; loaded++)
            classWithMethods(("gen/C" + std::to_string(loaded)).c_str(), loaded == 0 ? 2 : 0, &expected);
        long calls = fakevm::jniCalls("EnsureLocalCapacity");
        EXPECT_EQ(pointerText(expected), javaText(pointers(jni)));
        EXPECT_EQ(1, fakevm::jniCalls("EnsureLocalCapacity") - calls);
        EXPECT_EQ(std::min(classes + LV_LOADED_CLASS_REF_MARGIN, LV_LARGEST_LOCAL_REF_REQUEST),
                  fakevm::lastEnsureLocalCapacity());
    }
}

TEST_F(MethodPointersTest, RefusedLocalCapacityLeavesTheListAlone) {
    std::vector<void *> expected;
    classWithMethods("A", 2, &expected);
    // The refusal raises an exception, which must be described and cleared before the walk makes
    // its next JNI call; both methods are still listed.
    fakevm::failJniCallAt("EnsureLocalCapacity", 1);
    std::string text;
    std::string err = fakevm::captureStderr([&] { text = javaText(pointers(jni)); });
    EXPECT_EQ(pointerText(expected), text);
    EXPECT_EQ(0u, err.rfind("Exception in thread \"main\" java.lang.OutOfMemoryError", 0)) << err;
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(0, fakevm::jniCallsWithPendingException());
}

TEST_F(MethodPointersTest, NullWhenNothingToList) {
    struct Case {
        const char *what;
        std::function<void()> inject;
        const char *message;
    };
    // Each case scripts its own classes, because SetUp in the loop resets the VM. Unlike the
    // identifier list, which is an empty array when there are no methods, a pointer list with no
    // entries is null, so the caller cannot tell it from a failure. Only the GetLoadedClasses
    // failure prints a message.
    const Case cases[] = {
        {"no method yields a pointer",
         [this] {
             jclass c = classWithMethods("C", 0, nullptr);
             fakevm::failZ7method(fakevm::addHeapMethod(c, "x", "()V"), JVMTI_ERROR_INVALID_METHODID);
         },
         ""},
        {"no GetZ7method",
         [this] {
             classWithMethods("C", 2, nullptr);
             getZ7method = nullptr;
         },
         ""},
        {"dead on entry",
         [this] {
             classWithMethods("C", 2, nullptr);
             deadPhase.store(1);
         },
         ""},
        {"dying during the walk",
         [this] {
             classWithMethods("C", 2, nullptr);
             // Fires inside a GetZ7method call, when the walk is under way: what was collected so
             // far is dropped and no partial list is returned.
             fakevm::setDuringZ7method([] { deadPhase.store(1); });
         },
         ""},
        {"GetLoadedClasses fails",
         [this] {
             classWithMethods("C", 2, nullptr);
             fakevm::failHeapCallAt(fakevm::HEAP_GET_LOADED_CLASSES, 1, JVMTI_ERROR_OUT_OF_MEMORY);
         },
         "lumivane: cannot GetLoadedClasses: rc = 110\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.inject();
        jstring result = reinterpret_cast<jstring>(1);
        std::string err = fakevm::captureStderr([&] { result = pointers(jni); });
        EXPECT_EQ(nullptr, result);
        EXPECT_EQ(c.message, err);
        EXPECT_FALSE(fakevm::exceptionPending());
        // Also sets deadPhase back to 0 and clears the slots. The next SetUp fills getZ7method
        // again, which the case after the one without it relies on.
        TearDown();
    }
}

TEST_F(MethodPointersTest, DeadOnEntryCallsNothing) {
    classWithMethods("C", 2, nullptr);
    deadPhase.store(1);
    EXPECT_EQ(nullptr, pointers(jni));
    // The check on entry comes before the class list is requested, so a dying VM is asked for
    // neither classes nor pointers.
    EXPECT_EQ(0, fakevm::heapCalls(fakevm::HEAP_GET_LOADED_CLASSES));
    EXPECT_EQ(0, fakevm::z7methodCalls());
}

// The VM starts dying while a class is walked: neither the class's next
// method nor the next class is asked for.
TEST_F(MethodPointersTest, DyingDuringTheWalkStopsAtOnce) {
    // With one method in A, the next step would be class B; with three, it would be A's second
    // method. The hook sets deadPhase during the first GetZ7method call, so both rounds must end
    // with one such call and one GetClassMethods call.
    for (int methodsInFirst : {1, 3}) {
        SCOPED_TRACE(methodsInFirst);
        SetUp();
        classWithMethods("A", methodsInFirst, nullptr);
        classWithMethods("B", 2, nullptr);
        fakevm::setDuringZ7method([] { deadPhase.store(1); });
        EXPECT_EQ(nullptr, pointers(jni));
        EXPECT_EQ(1, fakevm::z7methodCalls());
        EXPECT_EQ(1, fakevm::heapCalls(fakevm::HEAP_GET_CLASS_METHODS));
        deadPhase.store(0);
        TearDown();
    }
}

TEST_F(MethodPointersTest, AllocationFailureSweep) {
    std::vector<void *> expected;
    // Two classes give room for 20 pointers, so A's 21st method brings the growth.
    classWithMethods("A", 25, &expected);  // beyond 10 per class: the list grows
    classWithMethods("B", 1, &expected);
    const std::string full = pointerText(expected);
    int faulted = fakevm::allocationSweep([&](bool faultHit) {
        std::string text;
        fakevm::captureStderr([&] { text = javaText(pointers(jni)); });
        // Failing at the growth or at the text must give null as well, although pointers had been
        // collected by then.
        EXPECT_EQ(faultHit ? "<null>" : full, text);
        EXPECT_FALSE(fakevm::exceptionPending());
    });
    EXPECT_GE(faulted, 3);  // the list, its growth, the text
}

class MethodIdTest : public HeapVmTest {};

TEST_F(MethodIdTest, WordOfPresentMethodAndZeroForMissing) {
    jclass cls = fakevm::loadHeapClass("com/velmor/T");
    jmethodID id = fakevm::addHeapMethod(cls, "probe", "(I)J");
    auto call = [&](const char *name, const char *sig) {
        return Java_com_velmor_java_diagnostics_lumivane_agent_test_TestLumivaneAgent_getMethodID(
            jni, cls, fakevm::newString(name), fakevm::newString(sig));
    };
    // The value returned is the method pointer from vmMethodOf, not the jmethodID itself.
    EXPECT_EQ(reinterpret_cast<jlong>(fakevm::vmMethodOf(id)), call("probe", "(I)J"));
    EXPECT_FALSE(fakevm::exceptionPending());
    // The name exists but the signature differs, and both have to match.
    EXPECT_EQ(0, call("probe", "()J"));
    EXPECT_TRUE(fakevm::exceptionPending());  // NoSuchMethodError, for the Java caller
    jni->ExceptionClear();
    // With deadPhase set, a method that exists gives 0 too, but without an exception: the pending
    // exception is what marks a missing method.
    deadPhase.store(1);
    EXPECT_EQ(0, call("probe", "(I)J"));
    EXPECT_FALSE(fakevm::exceptionPending());
    deadPhase.store(0);
    long gets = fakevm::jniCalls("GetStringUTFChars");
    long releases = fakevm::jniCalls("ReleaseStringUTFChars");
    // The 2 counts from this point, not from the start of the test. The name is obtained and the
    // signature is not, so the call makes two gets and must release the first before it returns 0.
    fakevm::failJniCallAt("GetStringUTFChars", 2);
    EXPECT_EQ(0, call("probe", "(I)J"));
    EXPECT_EQ(gets + 2, fakevm::jniCalls("GetStringUTFChars"));
    jni->ExceptionClear();
    EXPECT_EQ(releases + 1, fakevm::jniCalls("ReleaseStringUTFChars"));  // only the name was obtained
}

}  // namespace
