// Every slot the core leaves alone is a trap naming itself; reset puts the
// core's own slots back after a subsystem replaced them.
#include <gtest/gtest.h>

#include "fakevm.h"

namespace {

TEST(TrapDeathTest, UnimplementedSlotsNameThemselves) {
    fakevm::reset();
    JNIEnv *env = fakevm::jni();
    jvmtiEnv *ti = fakevm::jvmti();
    EXPECT_DEATH(env->functions->GetStringCritical(env, nullptr, nullptr),
                 "fakevm: unimplemented JNI slot GetStringCritical");
    EXPECT_DEATH(ti->functions->ForceGarbageCollection(ti), "fakevm: unimplemented JVMTI slot ForceGarbageCollection");
    // Reserved slots are untyped pointers in the table, so they are cast to a function without
    // arguments before the call.
    EXPECT_DEATH(reinterpret_cast<void (*)()>(fakevm::jvmtiTable()->reserved1)(),
                 "fakevm: unimplemented JVMTI slot reserved1");
    EXPECT_DEATH(reinterpret_cast<void (*)()>(fakevm::jniTable()->reserved3)(),
                 "fakevm: unimplemented JNI slot reserved3");
    JavaVM *vm = fakevm::vm();
    EXPECT_DEATH(vm->DestroyJavaVM(), "fakevm: unimplemented JavaVM slot DestroyJavaVM");
}

jvmtiError JNICALL fakePhase(jvmtiEnv *, jvmtiPhase *p) {
    *p = JVMTI_PHASE_ONLOAD;
    return JVMTI_ERROR_NONE;
}

TEST(Trap, ResetRestoresCoreSlots) {
    fakevm::reset();
    // Writes into the table that jvmti() calls through, so the replacement takes effect at once.
    fakevm::jvmtiTable()->GetPhase = fakePhase;
    jvmtiPhase p = JVMTI_PHASE_DEAD;
    fakevm::jvmti()->GetPhase(&p);
    EXPECT_EQ(p, JVMTI_PHASE_ONLOAD);
    fakevm::reset();
    fakevm::jvmti()->GetPhase(&p);
    // LIVE is the phase after a reset, and differs from the ONLOAD the replacement would have
    // written.
    EXPECT_EQ(p, JVMTI_PHASE_LIVE);
}

TEST(TrapDeathTest, FatalErrorAndNullStringAbortLoudly) {
    fakevm::reset();
    JNIEnv *env = fakevm::jni();
    EXPECT_DEATH(env->FatalError("agent gave up"), "FATAL ERROR in native method: agent gave up");
    EXPECT_DEATH(env->NewStringUTF(nullptr), "fakevm: NewStringUTF given a null pointer");
    jstring s = fakevm::newString("x");
    env->DeleteLocalRef(s);
    EXPECT_DEATH(env->GetStringUTFLength(s), "fakevm: GetStringUTFLength given an invalid reference");
}

}  // namespace

namespace {

TEST(Trap, NoSlotOfAnyTableIsNull) {
    fakevm::reset();
    auto slots = [](const void *table, size_t bytes) {
        const void *const *s = static_cast<const void *const *>(table);
        size_t nulls = 0;
        // Reads the table as an array of pointers and adds 1 for each null. Calling a null slot
        // would crash without naming it.
        for (size_t i = 0; i < bytes / sizeof(void *); i++) nulls += s[i] == nullptr;
        return nulls;
    };
    EXPECT_EQ(slots(fakevm::jniTable(), sizeof(JNINativeInterface_)), 0u);
    EXPECT_EQ(slots(fakevm::jvmtiTable(), sizeof(jvmtiInterface_1_)), 0u);
    EXPECT_EQ(slots((*fakevm::vm()).functions, sizeof(JNIInvokeInterface_)), 0u);
}

}  // namespace
