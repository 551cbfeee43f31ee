// The core's JNI slots: classes, strings, arrays, references, exceptions,
// static methods, per-slot counting and injected failures.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fakevm.h"

namespace {

// Drives the fake JNIEnv through ordinary env-> calls and checks the outcome through the fakevm::
// helpers, which look at the same process-wide state from behind the JNI surface. SetUp resets
// that state before each test, so call counts, live references and armed faults start clean and
// the tests can assert exact totals. Those totals depend on every JNI call made earlier in the
// same test, so inserting a call can change an expectation further down. An expected exception is
// cleared before the test moves on, because it stays pending on the thread and would affect later
// calls.
class Jni : public ::testing::Test {
protected:
    void SetUp() override { fakevm::reset(); }
    // Fetched while the fixture is constructed, before SetUp runs reset(), so the tests rely on
    // the JNIEnv pointer staying valid across a reset.
    JNIEnv *env = fakevm::jni();
};

TEST_F(Jni, FindClassKnowsDefinedClassesOnly) {
    jclass thread = fakevm::defineClass("java/lang/Thread");
    jclass found = env->FindClass("java/lang/Thread");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(env->IsSameObject(found, thread));
    // Only the FindClass result counts here; the handle from defineClass is permanent and is not a
    // local ref.
    EXPECT_EQ(fakevm::liveLocalRefs(), 1);
    EXPECT_EQ(env->FindClass("no/Such"), nullptr);
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/NoClassDefFoundError");
    EXPECT_EQ(fakevm::pendingExceptionMessage(), "no/Such");
    env->ExceptionClear();
    jclass ints = env->FindClass("[I");
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(fakevm::classSignature(ints), "[I");
    EXPECT_NE(env->FindClass("[Ljava/lang/Thread;"), nullptr);
    EXPECT_EQ(fakevm::findClass("[Ljava/lang/Thread;"), fakevm::defineClass("[Ljava/lang/Thread;"));
    EXPECT_EQ(fakevm::jniCalls("FindClass"), 4);
}

TEST_F(Jni, ObjectsClassesAndInstanceOf) {
    jclass base = fakevm::defineClass("p/Base"), derived = fakevm::defineClass("p/Derived");
    jclass other = fakevm::defineClass("p/Other");
    fakevm::setSuperclass(derived, base);
    jobject o = fakevm::newObject(derived);
    // GetObjectClass returns a fresh local ref, so it must be compared with IsSameObject;
    // objectClass below answers the permanent handle and can be compared directly.
    EXPECT_TRUE(env->IsSameObject(env->GetObjectClass(o), derived));
    EXPECT_TRUE(env->IsInstanceOf(o, derived));
    EXPECT_TRUE(env->IsInstanceOf(o, base));
    EXPECT_FALSE(env->IsInstanceOf(o, other));
    // JNI lets a null reference be cast to any class, so IsInstanceOf answers true even for an
    // unrelated one.
    EXPECT_TRUE(env->IsInstanceOf(nullptr, other));
    EXPECT_EQ(fakevm::objectClass(o), derived);
}

TEST_F(Jni, StringsAndBorrowedChars) {
    jstring s = env->NewStringUTF("h\xc3\xa9llo");  // one two-byte char
    ASSERT_TRUE(fakevm::isString(s));
    EXPECT_EQ(fakevm::stringValue(s), "h\xc3\xa9llo");
    // The UTF length counts bytes and the string length counts characters: h, l, l and o take one
    // byte each and the accented letter two, giving 6 against 5.
    EXPECT_EQ(env->GetStringUTFLength(s), 6);
    EXPECT_EQ(env->GetStringLength(s), 5);
    char buf[16];
    // Start and length are in characters although the output is bytes: 2 characters from index 1
    // are the accented letter and one l, 3 bytes before the terminator.
    env->GetStringUTFRegion(s, 1, 2, buf);
    EXPECT_STREQ(buf, "\xc3\xa9l");
    // Character 4 is the last one, so asking for 2 from there would end at 6, past the length of
    // 5.
    env->GetStringUTFRegion(s, 4, 2, buf);
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/StringIndexOutOfBoundsException");
    env->ExceptionClear();
    const char *c = env->GetStringUTFChars(s, nullptr);
    EXPECT_STREQ(c, "h\xc3\xa9llo");
    EXPECT_EQ(fakevm::outstandingStringChars(), 1);
    env->ReleaseStringUTFChars(s, c);
    EXPECT_EQ(fakevm::outstandingStringChars(), 0);
    // The literal was never handed out by GetStringUTFChars, so the release is reported and
    // counted as a misuse instead of aborting.
    std::string err = fakevm::captureStderr([&] { env->ReleaseStringUTFChars(s, "x"); });
    EXPECT_NE(err.find("not borrowed"), std::string::npos);
    EXPECT_EQ(fakevm::refMisuses(), 1);
}

TEST_F(Jni, ObjectArraysCheckTheirBounds) {
    jclass str = fakevm::defineClass("java/lang/String");
    jobjectArray a = env->NewObjectArray(2, str, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fakevm::classSignature(fakevm::objectClass(a)), "[Ljava/lang/String;");
    EXPECT_EQ(env->GetArrayLength(a), 2);
    env->SetObjectArrayElement(a, 1, fakevm::newString("b"));
    EXPECT_EQ(fakevm::stringValue(static_cast<jstring>(env->GetObjectArrayElement(a, 1))), "b");
    EXPECT_EQ(env->GetObjectArrayElement(a, 0), nullptr);
    // A null element and a failed read both return nullptr; only the absence of an exception shows
    // that slot 0 was read successfully.
    EXPECT_FALSE(env->ExceptionCheck());
    // The nearest indices outside the valid range 0 to 1, one on each side.
    const jsize bad[] = {-1, 2};
    for (jsize i : bad) {
        env->SetObjectArrayElement(a, i, nullptr);
        EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/ArrayIndexOutOfBoundsException") << i;
        env->ExceptionClear();
        EXPECT_EQ(env->GetObjectArrayElement(a, i), nullptr);
        EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/ArrayIndexOutOfBoundsException") << i;
        env->ExceptionClear();
    }
    EXPECT_EQ(env->NewObjectArray(-1, str, nullptr), nullptr);
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/NegativeArraySizeException");
    env->ExceptionClear();
}

TEST_F(Jni, PrimitiveArraysRegionsElementsAndCritical) {
    jintArray a = env->NewIntArray(4);
    ASSERT_NE(a, nullptr);
    const jint in[] = {1, 2, 3};
    // Writes 1, 2, 3 at indices 1 to 3 and leaves index 0 at its initial zero, so the array holds
    // 0, 1, 2, 3.
    env->SetIntArrayRegion(a, 1, 3, in);
    jint out[4] = {};
    env->GetIntArrayRegion(a, 0, 4, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 3);
    // Each pair breaks the range of a 4-element array differently: negative start, length beyond
    // the array, valid start whose end (3 + 2 = 5) overruns, and negative length.
    struct Bad {
        jsize start, len;
    } bad[] = {{-1, 1}, {0, 5}, {3, 2}, {0, -1}};
    for (const Bad &b : bad) {
        env->GetIntArrayRegion(a, b.start, b.len, out);
        EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/ArrayIndexOutOfBoundsException")
            << b.start << "," << b.len;
        env->ExceptionClear();
    }
    jint *e = env->GetIntArrayElements(a, nullptr);
    e[0] = 9;
    EXPECT_EQ(fakevm::outstandingArrayElements(), 1);
    // JNI_ABORT gives the buffer back without copying it, so the 9 is lost but the borrow still
    // ends; mode 0 below does both.
    env->ReleaseIntArrayElements(a, e, JNI_ABORT);
    env->GetIntArrayRegion(a, 0, 1, out);
    EXPECT_EQ(out[0], 0) << "JNI_ABORT drops changes";
    e = env->GetIntArrayElements(a, nullptr);
    e[0] = 9;
    env->ReleaseIntArrayElements(a, e, 0);
    env->GetIntArrayRegion(a, 0, 1, out);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(fakevm::outstandingArrayElements(), 0);

    jbyteArray b = env->NewByteArray(3);
    jbyte *p = static_cast<jbyte *>(env->GetPrimitiveArrayCritical(b, nullptr));
    std::memcpy(p, "abc", 3);
    env->ReleasePrimitiveArrayCritical(b, p, 0);
    std::vector<unsigned char> bytes = fakevm::primitiveArrayBytes(b);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    EXPECT_EQ(fakevm::classSignature(fakevm::objectClass(b)), "[B");
    // Rejected calls count as well: one full read, four bad ranges and two single-element reads
    // make 7.
    EXPECT_EQ(fakevm::jniCalls("GetIntArrayRegion"), 7);
}

TEST_F(Jni, LocalGlobalRefsAndFrames) {
    jstring s = env->NewStringUTF("a");
    jobject g = env->NewGlobalRef(s);
    EXPECT_EQ(fakevm::liveLocalRefs(), 1);
    EXPECT_EQ(fakevm::liveGlobalRefs(), 1);
    env->DeleteLocalRef(s);
    EXPECT_FALSE(fakevm::isValidObject(s));
    EXPECT_TRUE(fakevm::isValidObject(g));
    EXPECT_EQ(fakevm::liveLocalRefs(), 0);
    // The global ref keeps the string alive after its first local handle is gone, and the new
    // local ref in turn outlives the global one deleted next.
    jobject again = env->NewLocalRef(g);
    EXPECT_NE(again, s) << "handles are never reused";
    env->DeleteGlobalRef(g);
    EXPECT_EQ(fakevm::liveGlobalRefs(), 0);
    // Two different misuses: a local ref passed to DeleteGlobalRef, then a local ref that was
    // already deleted. The first leaves its handle alive, which the counts below include.
    std::string err = fakevm::captureStderr([&] {
        env->DeleteGlobalRef(again);
        env->DeleteLocalRef(s);
    });
    EXPECT_EQ(fakevm::refMisuses(), 2) << err;

    ASSERT_EQ(env->PushLocalFrame(4), JNI_OK);
    jobject inner = env->NewStringUTF("x"), kept = env->NewStringUTF("y");
    EXPECT_EQ(fakevm::liveLocalRefs(), 3);
    // Popping invalidates both handles made in the frame, even the one passed in; the survivor is
    // a new local ref in the outer frame. The count drops from 3 to 2: the earlier ref plus this
    // result.
    jobject result = env->PopLocalFrame(kept);
    EXPECT_FALSE(fakevm::isValidObject(inner));
    EXPECT_FALSE(fakevm::isValidObject(kept));
    EXPECT_EQ(fakevm::stringValue(static_cast<jstring>(result)), "y");
    EXPECT_EQ(fakevm::liveLocalRefs(), 2);
    EXPECT_EQ(env->EnsureLocalCapacity(17), JNI_OK);
    EXPECT_EQ(fakevm::lastEnsureLocalCapacity(), 17);
}

TEST_F(Jni, ExceptionsDescribeClearThrowAndPendingCallsAreReported) {
    fakevm::throwNew("java/lang/NoClassDefFoundError", "com/x/Missing");
    EXPECT_TRUE(env->ExceptionCheck());
    jthrowable t = env->ExceptionOccurred();
    ASSERT_NE(t, nullptr);
    // Of these three calls only NewStringUTF is reported, since DeleteLocalRef and
    // ExceptionDescribe are allowed while an exception is pending.
    std::string err = fakevm::captureStderr([&] {
        env->NewStringUTF("during");
        env->DeleteLocalRef(t);
        env->ExceptionDescribe();
    });
    EXPECT_EQ(err, "fakevm: JNI call NewStringUTF with pending exception\n"
                   "Exception in thread \"main\" java.lang.NoClassDefFoundError: com/x/Missing\n");
    EXPECT_EQ(fakevm::jniCallsWithPendingException(), 1);
    EXPECT_FALSE(fakevm::exceptionPending()) << "describe clears";

    jclass ise = fakevm::defineClass("java/lang/IllegalStateException");
    EXPECT_EQ(env->ThrowNew(ise, "bad"), JNI_OK);
    jthrowable ex = env->ExceptionOccurred();
    env->ExceptionClear();
    EXPECT_FALSE(env->ExceptionCheck());
    // The local ref taken before the clear still holds the throwable, so it can be thrown again
    // with its message intact.
    EXPECT_EQ(env->Throw(ex), JNI_OK);
    EXPECT_EQ(fakevm::pendingExceptionMessage(), "bad");
    bool otherThread = true;
    // Starts from true so that the check fails unless the other thread really stored false; the
    // join makes the value safe to read.
    std::thread([&] { otherThread = fakevm::exceptionPending(); }).join();
    EXPECT_FALSE(otherThread) << "exceptions are per thread";
    fakevm::clearException();
    EXPECT_EQ(fakevm::captureStderr([&] { env->ExceptionDescribe(); }), "");
}

TEST_F(Jni, FailJniCallAtFailsTheNthCallWithThatException) {
    // The count starts when the fault is armed, so the first call succeeds, the second fails and
    // the third works again.
    fakevm::failJniCallAt("NewStringUTF", 2, "java/lang/OutOfMemoryError");
    EXPECT_NE(env->NewStringUTF("a"), nullptr);
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(env->NewStringUTF("b"), nullptr);
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/OutOfMemoryError");
    env->ExceptionClear();
    EXPECT_NE(env->NewStringUTF("c"), nullptr) << "fires once";
    EXPECT_EQ(fakevm::jniCalls("NewStringUTF"), 3);

    // Faults and counters are keyed by name, so a slot the core does not implement can use them.
    // Counting and consuming are separate steps, hence the count of 1 after two consumeJniFault
    // calls.
    fakevm::failJniCallAt("CustomSlot", 1, "java/lang/InternalError");
    fakevm::countJniCall("CustomSlot");
    EXPECT_TRUE(fakevm::consumeJniFault("CustomSlot"));
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/InternalError");
    env->ExceptionClear();
    EXPECT_FALSE(fakevm::consumeJniFault("CustomSlot"));
    EXPECT_EQ(fakevm::jniCalls("CustomSlot"), 1);
    fakevm::countJvmtiCall("CustomTi");
    EXPECT_EQ(fakevm::jvmtiCalls("CustomTi"), 1);
}

TEST_F(Jni, StaticMethodsRunTheirImplAndMayThrow) {
    jclass launcher = fakevm::defineClass("p/Launcher");
    std::string seen;
    jint seenInt = 0;
    // The lambda captures this test's locals by reference, so the method must not be called once
    // the test has returned.
    fakevm::addStaticMethod(launcher, "main", "([Ljava/lang/String;I)V", [&](JNIEnv *e, jclass c, const jvalue *args) {
        EXPECT_EQ(e, fakevm::jni());
        EXPECT_TRUE(e->IsSameObject(c, launcher));
        seen = fakevm::stringValue(
            static_cast<jstring>(fakevm::objectArrayElement(static_cast<jobjectArray>(args[0].l), 0)));
        seenInt = args[1].i;
        if (seenInt == 13) fakevm::throwNew("java/lang/RuntimeException", "unlucky");
    });
    fakevm::addStaticMethodReturning(launcher, "count", "(J)I", [](JNIEnv *, jclass, const jvalue *a) {
        jvalue r;
        r.i = static_cast<jint>(a[0].j * 2);
        return r;
    });
    jmethodID mainId = env->GetStaticMethodID(launcher, "main", "([Ljava/lang/String;I)V");
    ASSERT_NE(mainId, nullptr);
    EXPECT_EQ(fakevm::methodName(mainId), "main");
    jobjectArray args = fakevm::newObjectArray(fakevm::defineClass("java/lang/String"), 1);
    fakevm::setObjectArrayElement(args, 0, fakevm::newString("opt"));
    env->CallStaticVoidMethod(launcher, mainId, args, static_cast<jint>(7));
    EXPECT_EQ(seen, "opt");
    EXPECT_EQ(seenInt, 7);
    // Calling through the function table reaches the variadic slot itself, which the C++ wrapper
    // above skips by forwarding to the V slot.
    env->functions->CallStaticVoidMethod(env, launcher, mainId, args, static_cast<jint>(8));  // the C-style slot
    EXPECT_EQ(seenInt, 8);
    jvalue av[2];
    av[0].l = args;
    av[1].i = 13;
    env->CallStaticVoidMethodA(launcher, mainId, av);
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/RuntimeException");
    env->ExceptionClear();
    jmethodID count = env->GetStaticMethodID(launcher, "count", "(J)I");
    // The cast matters because variadic arguments are not converted to the signature's J; a plain
    // int would be read back as a 64-bit value. The impl doubles 21 to 42.
    EXPECT_EQ(env->CallStaticIntMethod(launcher, count, static_cast<jlong>(21)), 42);

    EXPECT_EQ(env->GetStaticMethodID(launcher, "absent", "()V"), nullptr);
    EXPECT_EQ(fakevm::pendingExceptionClass(), "java/lang/NoSuchMethodError");
    env->ExceptionClear();
    EXPECT_EQ(env->GetMethodID(launcher, "main", "([Ljava/lang/String;I)V"), nullptr) << "static is not instance";
    env->ExceptionClear();
    jmethodID run = fakevm::addMethod(launcher, "run", "()V");
    EXPECT_EQ(env->GetMethodID(launcher, "run", "()V"), run);
    // The two static methods added earlier are not listed, only the instance method.
    EXPECT_EQ(fakevm::classMethods(launcher), std::vector<jmethodID>{run});
    EXPECT_EQ(fakevm::methodClass(run), launcher);
    EXPECT_EQ(fakevm::methodSignature(run), "()V");
    // Each of the three call styles was used once with main; the CallStaticIntMethod call is
    // counted under a slot of its own.
    EXPECT_EQ(fakevm::jniCalls("CallStaticVoidMethodV"), 1) << "the C++ wrapper goes through the V slot";
    EXPECT_EQ(fakevm::jniCalls("CallStaticVoidMethod"), 1);
    EXPECT_EQ(fakevm::jniCalls("CallStaticVoidMethodA"), 1);
}

}  // namespace
