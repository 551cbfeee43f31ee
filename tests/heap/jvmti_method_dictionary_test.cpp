// JVMTI method dictionary on the stand-in VM: the jmethodID list, the names
// of a batch of them, arrays left alone on every failure, and the
// allocation-failure sweeps.
#include "method_dictionary_test_support.h"

#include <functional>
#include <vector>

namespace {

jlongArray methodIds(JNIEnv *jni) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_JvmtiMethodDataProvider_getLoadedMethodIds(
        jni, nullptr);
}

// The answer comes back only through the arrays: codes holds a JVMTI result per method, methodAt
// and classAt the offsets of its two names in buffer. Nothing is returned, so a call that gave up
// shows only in the arrays staying as they were.
void names(JNIEnv *jni, jlongArray ids, jintArray codes, jintArray methodAt, jintArray classAt, jint count,
           jbyteArray buffer) {
    Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_JvmtiMethodDataProvider_getMethodNames(
        jni, nullptr, ids, codes, methodAt, classAt, count, buffer);
}

// Copies with GetLongArrayRegion, so no elements stay borrowed. The array must not be null, since
// its length is read first; listed() tests for that.
std::vector<jlong> longs(JNIEnv *jni, jlongArray a) {
    std::vector<jlong> v(static_cast<size_t>(jni->GetArrayLength(a)));
    jni->GetLongArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return v;
}

class JvmtiMethodIdsTest : public ListedMethodsTest<jlong, idValue> {
protected:
    // The list as numbers, or {-1} for a null answer.
    std::vector<jlong> listed() {
        jlongArray a = methodIds(jni);
        return a == nullptr ? std::vector<jlong>{-1} : longs(jni, a);
    }
};

TEST_F(JvmtiMethodIdsTest, EveryMethodInClassOrderThroughGrowthWithoutTheExtension) {
    std::vector<jlong> expected;
    // 3 classes: room for 30 identifiers at first; 37 methods need one step of growth.
    classWithMethods("Big", 30, &expected);
    // Passing nullptr keeps these four methods out of expected. GetClassMethods fails for this
    // class, and the walk has to pass over it without a message and go on to Small: 30 + 7 = 37
    // identifiers, the 31st being the first to find the list full.
    jclass broken = classWithMethods("Broken", 4, nullptr);
    fakevm::failClassMethods(broken, JVMTI_ERROR_CLASS_NOT_PREPARED);
    classWithMethods("Small", 7, &expected);
    // Both counts are taken after the classes are scripted, so only the call's own references
    // show. Broken is among the three deletions: a class that yields no methods still gives its
    // reference back.
    long deletes = fakevm::jniCalls("DeleteLocalRef");
    long refs = fakevm::liveLocalRefs();
    std::vector<jlong> got;
    std::string err = fakevm::captureStderr([&] { got = listed(); });
    EXPECT_EQ(expected, got);
    EXPECT_EQ("", err);
    EXPECT_EQ(3, fakevm::jniCalls("DeleteLocalRef") - deletes);  // one per class, as each is done
    EXPECT_EQ(refs + 1, fakevm::liveLocalRefs());                // only the answer's array is left
    EXPECT_GE(fakevm::lastEnsureLocalCapacity(), 3);
    EXPECT_EQ(0, fakevm::z7methodCalls());  // the extension slots stay out of it
}

TEST_F(JvmtiMethodIdsTest, EmptyArrayWhenNoClassHasAMethod) {
    // Having no methods is a result, not a failure: the caller gets an array of length 0, where
    // {-1} would mean null.
    classWithMethods("Bare", 0, nullptr);
    EXPECT_EQ(std::vector<jlong>{}, listed());
}

TEST_F(JvmtiMethodIdsTest, NullOnEveryFailure) {
    struct Case {
        const char *what;
        std::function<void()> inject;
        const char *messageStart;
        // Compared with the counter as it stands since SetUp reset the VM: 0 shows that a dead VM
        // is noticed before the class list is asked for, 1 that the call got as far as asking.
        long loadedClassCalls;
    };
    // In the second case the hook sets deadPhase once the class list has been taken, so the check
    // on entry has passed and a later one must end the call. In the last two the walk is already
    // complete, and its list still has to be freed.
    const Case cases[] = {
        {"dead on entry", [] { deadPhase.store(1); }, "", 0},
        {"dying after the class list", [] { fakevm::setAfterNextLoadedClasses([] { deadPhase.store(1); }); }, "", 1},
        {"GetLoadedClasses fails",
         [] { fakevm::failHeapCallAt(fakevm::HEAP_GET_LOADED_CLASSES, 1, JVMTI_ERROR_OUT_OF_MEMORY); },
         "lumivane: cannot GetLoadedClasses: rc = 110\n", 1},
        {"the array cannot be made", [] { fakevm::failJniCallAt("NewLongArray", 1); },
         "Exception in thread \"main\" java.lang.OutOfMemoryError", 1},
        {"the array cannot be filled", [] { fakevm::failJniCallAt("SetLongArrayRegion", 1); },
         "Exception in thread \"main\" java.lang.OutOfMemoryError", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        classWithMethods("C", 2, nullptr);
        long refs = fakevm::liveLocalRefs();
        c.inject();
        // Starts as a non-null value, so the nullptr expected below can only have come from the
        // call.
        jlongArray result = reinterpret_cast<jlongArray>(1);
        std::string err = fakevm::captureStderr([&] { result = methodIds(jni); });
        EXPECT_EQ(nullptr, result);
        // With position 0, rfind can match only at the start, so this is a prefix test; what
        // follows the exception's class name is left open.
        EXPECT_EQ(0u, err.rfind(c.messageStart, 0)) << err;
        EXPECT_FALSE(fakevm::exceptionPending());
        EXPECT_EQ(0, fakevm::jniCallsWithPendingException());
        EXPECT_EQ(c.loadedClassCalls, fakevm::heapCalls(fakevm::HEAP_GET_LOADED_CLASSES));
        EXPECT_GE(refs + 1, fakevm::liveLocalRefs());  // no array left behind but the class not yet done
        deadPhase.store(0);
        TearDown();
    }
}

TEST_F(JvmtiMethodIdsTest, AllocationFailureSweep) {
    std::vector<jlong> expected;
    // Two classes give room for 20 identifiers, so the 21st method of A makes the list grow.
    classWithMethods("A", 25, &expected);  // beyond 10 per class: the list grows
    classWithMethods("B", 1, &expected);
    int faulted = fakevm::allocationSweep([&](bool faultHit) {
        std::vector<jlong> got;
        fakevm::captureStderr([&] { got = listed(); });
        // A list cut short would look complete to the caller, so a failure at the growth must give
        // null although 20 identifiers were already collected.
        if (faultHit)
            EXPECT_EQ(std::vector<jlong>{-1}, got);
        else
            EXPECT_EQ(expected, got);
        EXPECT_FALSE(fakevm::exceptionPending());
    });
    EXPECT_EQ(2, faulted);  // the identifier list and its growth
}

// First names are the methods', second names their declaring classes' signatures.
class JvmtiMethodNamesTest : public NameBatchTest {
public:
    // The base set-up comes first because it resets the VM. The three known methods need 15 + 16 +
    // 21 = 52 bytes of names: 4 + 11 for run and its class, 5 + 11 for stop, 5 + 16 for open. The
    // 128-byte buffer holds them all, and a case that wants too little room puts in a smaller one.
    void SetUp() override {
        NameBatchTest::SetUp();
        shop = fakevm::loadHeapClass("app/Shop");
        run = fakevm::addHeapMethod(shop, "run", "()V");
        stop = fakevm::addHeapMethod(shop, "stop", "(I)V");
        jclass inner = fakevm::loadHeapClass("app/Shop$Till");
        open = fakevm::addHeapMethod(inner, "open", "()Z");
        // run, an identifier no class has, stop, open.
        ids = longArray(jni, {idValue(run), 0x1234, idValue(stop), idValue(open)});
        freshAnswerArrays();
        buffer = static_cast<jbyteArray>(fakevm::newPrimitiveArray('B', 128));
    }
    // The second entry belongs to the unknown identifier 0x1234, whose error must not stop the two
    // methods after it.
    static const std::vector<jint> &fullCodes() {
        static const std::vector<jint> c{0, JVMTI_ERROR_INVALID_METHODID, 0, 0};
        return c;
    }

    // Public, because the case lambdas reach them through a JvmtiMethodNamesTest reference, which
    // C++ does not allow for protected members from the class that TEST_F derives.
    jclass shop = nullptr;
    jmethodID run = nullptr, stop = nullptr, open = nullptr;
    jlongArray ids = nullptr;
};

TEST_F(JvmtiMethodNamesTest, NameAndDeclaringClassSignatureOfEachMethod) {
    long refs = fakevm::liveLocalRefs();
    std::string err = fakevm::captureStderr([&] { names(jni, ids, codes, first, second, 4, buffer); });
    EXPECT_EQ("", err);
    EXPECT_EQ(fullCodes(), ints(jni, codes));
    // Each name ends in a NUL, and a method's class signature follows its name: run at 0 and its
    // class at 4, stop at 15 and 20, open at 31 and 36. The unknown method takes no room and keeps
    // -8 and -9. The signature of app/Shop is written once for each of its methods.
    std::vector<jint> m = ints(jni, first), k = ints(jni, second);
    // Back to back from the start: "run\0Lapp/Shop;\0stop\0...".
    EXPECT_EQ((std::vector<jint>{0, -8, 15, 31}), m);
    EXPECT_EQ((std::vector<jint>{4, -9, 20, 36}), k);
    EXPECT_EQ("run", nameAt(m[0]));
    EXPECT_EQ("Lapp/Shop;", nameAt(k[0]));
    EXPECT_EQ("stop", nameAt(m[2]));
    EXPECT_EQ("open", nameAt(m[3]));
    EXPECT_EQ("Lapp/Shop$Till;", nameAt(k[3]));
    EXPECT_EQ(refs, fakevm::liveLocalRefs());  // each declaring class's reference deleted
    EXPECT_EQ(0, fakevm::methodAndClassNamesCalls());
    EXPECT_FALSE(fakevm::exceptionPending());
}

// Per method: what does not fit is JVMTI_ERROR_OUT_OF_MEMORY with the
// caller's offsets, a class without a signature is that call's error; the
// others are named.
TEST_F(JvmtiMethodNamesTest, AMethodWithoutNamesGetsItsOwnCode) {
    struct Case {
        const char *what;
        std::function<void(JvmtiMethodNamesTest &)> inject;
        jint count;
        std::vector<jint> codes;
        std::vector<jint> first;
    };
    // With 30 bytes, stop and its class would end at 31, one too many, and open needs 21 where 15
    // are left. With 21 bytes the name stop ends at 20, but its 11-byte signature does not fit, so
    // the method reports neither. When app/Shop has no signature, open lands at offset 0: the
    // failed methods before it used up no room. Entries from count on keep their marks.
    const Case cases[] = {
        // "run\0Lapp/Shop;\0" is 15 bytes; "stop\0Lapp/Shop;\0" 16 more.
        {"room for the first method only",
         [](JvmtiMethodNamesTest &t) { t.buffer = static_cast<jbyteArray>(fakevm::newPrimitiveArray('B', 30)); },
         4,
         {0, JVMTI_ERROR_INVALID_METHODID, JVMTI_ERROR_OUT_OF_MEMORY, JVMTI_ERROR_OUT_OF_MEMORY},
         {0, -8, -8, -8}},
        {"room for the first name of the second method only",
         [](JvmtiMethodNamesTest &t) { t.buffer = static_cast<jbyteArray>(fakevm::newPrimitiveArray('B', 21)); },
         3,
         {0, JVMTI_ERROR_INVALID_METHODID, JVMTI_ERROR_OUT_OF_MEMORY, -7},
         {0, -8, -8, -8}},
        {"an empty buffer",
         [](JvmtiMethodNamesTest &t) { t.buffer = static_cast<jbyteArray>(fakevm::newPrimitiveArray('B', 0)); },
         1,
         {JVMTI_ERROR_OUT_OF_MEMORY, -7, -7, -7},
         {-8, -8, -8, -8}},
        {"a class without a signature",
         [](JvmtiMethodNamesTest &t) { fakevm::failClassSignature(t.shop, JVMTI_ERROR_INVALID_CLASS); },
         4,
         {JVMTI_ERROR_INVALID_CLASS, JVMTI_ERROR_INVALID_METHODID, JVMTI_ERROR_INVALID_CLASS, 0},
         {-8, -8, -8, 0}},
        {"only the first count", [](JvmtiMethodNamesTest &) {}, 1, {0, -7, -7, -7}, {0, -8, -8, -8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.inject(*this);
        // Counted after inject, so that references made by the case itself are not charged to the
        // call.
        long refs = fakevm::liveLocalRefs();
        std::string err = fakevm::captureStderr([&] { names(jni, ids, codes, first, second, c.count, buffer); });
        EXPECT_EQ("", err);
        EXPECT_EQ(c.codes, ints(jni, codes));
        EXPECT_EQ(c.first, ints(jni, first));
        EXPECT_EQ(refs, fakevm::liveLocalRefs());
        EXPECT_FALSE(fakevm::exceptionPending());
        TearDown();
    }
}

// Every way of ending before the answers: no int array changes, the exact message.
TEST_F(JvmtiMethodNamesTest, ArraysUntouchedOnEveryFailure) {
    struct Case {
        const char *what;
        std::function<void(JvmtiMethodNamesTest &)> inject;
        jint count;
        const char *messageStart;
        // How far the batch got, in GetMethodName calls. The second byte copy fails at 1, because
        // one method makes two copies, its name and its signature. The codes fail at 4, because
        // they are copied back only after the whole batch, the unknown identifier included.
        long nameCalls;
    };
    // The number printed is the count asked for, not an array's length, and a null array is
    // reported in the same words as a short one.
    const char *shortArrays = "lumivane: getMethodNames: an array holds fewer than 4 elements; nothing resolved.\n";
    const char *raised = "Exception in thread \"main\" java.lang.OutOfMemoryError";
    const Case cases[] = {
        {"count 0", [](JvmtiMethodNamesTest &) {}, 0, "", 0},
        {"count negative", [](JvmtiMethodNamesTest &) {}, -3, "", 0},
        {"dead on entry", [](JvmtiMethodNamesTest &) { deadPhase.store(1); }, 4, "", 0},
        {"count beyond the arrays", [](JvmtiMethodNamesTest &) {}, 5,
         "lumivane: getMethodNames: an array holds fewer than 5 elements; nothing resolved.\n", 0},
        {"short identifier array",
         [](JvmtiMethodNamesTest &t) {
             // Lengths are checked before an identifier is used, so the values 1 and 2 never reach
             // GetMethodName.
             t.ids = longArray(t.jni, {1, 2});
         },
         4, shortArrays, 0},
        {"short code array", [](JvmtiMethodNamesTest &t) { t.codes = intArray(t.jni, 3, -7); }, 4, shortArrays, 0},
        {"short method offsets", [](JvmtiMethodNamesTest &t) { t.first = intArray(t.jni, 3, -8); }, 4, shortArrays, 0},
        {"null class offsets", [](JvmtiMethodNamesTest &t) { t.second = nullptr; }, 4, shortArrays, 0},
        {"null identifiers", [](JvmtiMethodNamesTest &t) { t.ids = nullptr; }, 4, shortArrays, 0},
        {"null buffer", [](JvmtiMethodNamesTest &t) { t.buffer = nullptr; }, 4, shortArrays, 0},
        {"identifiers not copied", [](JvmtiMethodNamesTest &) { fakevm::failJniCallAt("GetLongArrayRegion", 1); }, 4,
         raised, 0},
        {"offsets not copied", [](JvmtiMethodNamesTest &) { fakevm::failJniCallAt("GetIntArrayRegion", 2); }, 4, raised,
         0},
        {"a name not copied", [](JvmtiMethodNamesTest &) { fakevm::failJniCallAt("SetByteArrayRegion", 2); }, 4, raised,
         1},
        {"codes not copied back", [](JvmtiMethodNamesTest &) { fakevm::failJniCallAt("SetIntArrayRegion", 1); }, 4,
         raised, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.inject(*this);
        long before = fakevm::jvmtiCalls("GetMethodName");
        std::string err = fakevm::captureStderr([&] { names(jni, ids, codes, first, second, c.count, buffer); });
        EXPECT_EQ(0u, err.rfind(c.messageStart, 0)) << err;
        EXPECT_EQ(c.nameCalls, fakevm::jvmtiCalls("GetMethodName") - before);
        EXPECT_FALSE(fakevm::exceptionPending());
        EXPECT_EQ(0, fakevm::jniCallsWithPendingException());
        deadPhase.store(0);
        expectWholeArraysUntouched();
        TearDown();
    }
}

// Every allocation of the agent's: no block outstanding after any failure,
// and the answer is the whole one or none.
TEST_F(JvmtiMethodNamesTest, AllocationFailureSweep) {
    int faulted = fakevm::allocationSweep(
        [&](bool faultHit) {
            // The sweep's second lambda remakes the answer arrays, so that a failed run is judged
            // against unwritten marks.
            fakevm::captureStderr([&] { names(jni, ids, codes, first, second, 4, buffer); });
            if (faultHit)
                expectUntouched();
            else
                EXPECT_EQ(fullCodes(), ints(jni, codes));
        },
        [&] { freshAnswerArrays(); });
    EXPECT_EQ(4, faulted);  // the identifiers, the codes and the two offset tables
}

}  // namespace
