// Capabilities, events, phase, extension listings and the small JVMTI slots.
#include <gtest/gtest.h>

#include <cstring>

#include "fakevm.h"

namespace {

class Jvmti : public ::testing::Test {
protected:
    void SetUp() override { fakevm::reset(); }
    jvmtiEnv *ti = fakevm::jvmti();
};

// Compares raw bytes, so bits that no test names count as well. Callers therefore start their
// structs from = {}; one stray bit would make equal sets differ.
bool sameCaps(const jvmtiCapabilities &a, const jvmtiCapabilities &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Jvmti, AddCapabilitiesIsAllOrNothingOverThePotentialSet) {
    jvmtiCapabilities potential = {}, none = {}, ok = {}, tooMuch = {};
    potential.can_tag_objects = 1;
    potential.can_get_monitor_info = 1;
    fakevm::setPotentialCapabilities(potential);
    ok.can_tag_objects = 1;
    // Mixes a bit the potential set has with one it lacks, so a partial grant would be visible in
    // the owned set.
    tooMuch.can_get_monitor_info = 1;
    tooMuch.can_generate_all_class_hook_events = 1;

    EXPECT_EQ(ti->AddCapabilities(&tooMuch), JVMTI_ERROR_NOT_AVAILABLE);
    EXPECT_TRUE(sameCaps(fakevm::ownedCapabilities(), none)) << "nothing added, not even the available bit";
    EXPECT_EQ(ti->AddCapabilities(&ok), JVMTI_ERROR_NONE);
    jvmtiCapabilities got = {};
    EXPECT_EQ(ti->GetCapabilities(&got), JVMTI_ERROR_NONE);
    EXPECT_TRUE(sameCaps(got, ok));
    // A granted capability stays in the potential set: can_tag_objects is owned by now and must
    // still be reported here.
    EXPECT_EQ(ti->GetPotentialCapabilities(&got), JVMTI_ERROR_NONE);
    EXPECT_TRUE(sameCaps(got, potential));

    // Overrides a request that would otherwise succeed, since can_get_monitor_info is in the
    // potential set. The owned set must stay as it was.
    fakevm::setAddCapabilitiesResult(JVMTI_ERROR_WRONG_PHASE);
    jvmtiCapabilities monitor = {};
    monitor.can_get_monitor_info = 1;
    EXPECT_EQ(ti->AddCapabilities(&monitor), JVMTI_ERROR_WRONG_PHASE);
    EXPECT_TRUE(sameCaps(fakevm::ownedCapabilities(), ok));

    // Refused requests are logged too, in call order: the one with the unavailable bit, the
    // granted one and the scripted failure. The size check is fatal because the indexing after it
    // needs three entries.
    auto requests = fakevm::addCapabilitiesRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(sameCaps(requests[0], tooMuch));
    EXPECT_TRUE(sameCaps(requests[1], ok));
    EXPECT_TRUE(sameCaps(requests[2], monitor));

    EXPECT_EQ(ti->RelinquishCapabilities(&ok), JVMTI_ERROR_NONE);
    EXPECT_TRUE(sameCaps(fakevm::ownedCapabilities(), none));
}

TEST_F(Jvmti, DefaultPotentialSetOffersEverything) {
    jvmtiCapabilities all;
    // Sets all bits of the structure, reserved ones included, so the default potential set has to
    // cover the whole of it.
    std::memset(&all, 0xff, sizeof all);
    EXPECT_EQ(ti->AddCapabilities(&all), JVMTI_ERROR_NONE);
}

// JVMTI callbacks are plain function pointers without a user data argument, so the handlers report
// through globals. These outlive a test, which is why the test using them zeroes the counters
// first.
int g_inits, g_deaths, g_starts;
jthread g_thread;
void JNICALL onInit(jvmtiEnv *e, JNIEnv *j, jthread t) {
    EXPECT_EQ(e, fakevm::jvmti());
    EXPECT_EQ(j, fakevm::jni());
    g_thread = t;
    g_inits++;
}
void JNICALL onDeath(jvmtiEnv *, JNIEnv *) { g_deaths++; }
void JNICALL onStart(jvmtiEnv *, JNIEnv *) { g_starts++; }

TEST_F(Jvmti, CallbacksFireOnlyWhenSetAndEnabledAndMoveThePhase) {
    g_inits = g_deaths = g_starts = 0;
    jvmtiEventCallbacks cb = {};
    cb.VMInit = onInit;
    cb.VMDeath = onDeath;
    cb.VMStart = onStart;
    ASSERT_EQ(ti->SetEventCallbacks(&cb, sizeof cb), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::eventCallbacksSize(), static_cast<jint>(sizeof cb));
    EXPECT_EQ(fakevm::eventCallbacks().VMInit, onInit);
    // The callback is registered but its event is still off, which tests one of the two conditions
    // for delivery on its own.
    fakevm::fireVMInit();
    EXPECT_EQ(g_inits, 0) << "not enabled yet";

    EXPECT_EQ(ti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr), JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr), JVMTI_ERROR_NONE);
    // JVMTI event numbers start at 50, so 1 must be refused. The refused call is still counted:
    // the tally of 3 at the end is two accepted enables plus this one.
    EXPECT_EQ(ti->SetEventNotificationMode(JVMTI_ENABLE, static_cast<jvmtiEvent>(1), nullptr),
              JVMTI_ERROR_INVALID_EVENT_TYPE);
    EXPECT_TRUE(fakevm::eventEnabled(JVMTI_EVENT_VM_INIT));
    EXPECT_FALSE(fakevm::eventEnabled(JVMTI_EVENT_VM_START));
    jvmtiPhase phase;
    fakevm::setPhase(JVMTI_PHASE_ONLOAD);
    // VM_START has a callback but was never enabled, so g_starts stays 0, yet the phase still
    // moves from ONLOAD to START. The phase change does not depend on delivery.
    fakevm::fireVMStart();
    EXPECT_EQ(g_starts, 0);
    ti->GetPhase(&phase);
    EXPECT_EQ(phase, JVMTI_PHASE_START);
    fakevm::fireVMInit();
    EXPECT_EQ(g_inits, 1);
    EXPECT_EQ(fakevm::classSignature(fakevm::objectClass(g_thread)), "Ljava/lang/Thread;");
    ti->GetPhase(&phase);
    EXPECT_EQ(phase, JVMTI_PHASE_LIVE);
    fakevm::fireVMDeath();
    EXPECT_EQ(g_deaths, 1);
    ti->GetPhase(&phase);
    EXPECT_EQ(phase, JVMTI_PHASE_DEAD);

    EXPECT_EQ(ti->SetEventCallbacks(nullptr, 0), JVMTI_ERROR_WRONG_PHASE) << "a dead VM takes no callbacks";
    // Firing VMDeath left the phase DEAD, where SetEventCallbacks is refused, so the phase is set
    // back by hand. Nothing here disables VM_INIT, so the last fire covers the opposite case from
    // the first: enabled, but with no callback set.
    fakevm::setPhase(JVMTI_PHASE_LIVE);
    EXPECT_EQ(ti->SetEventCallbacks(nullptr, 0), JVMTI_ERROR_NONE);
    EXPECT_EQ(fakevm::eventCallbacks().VMInit, nullptr);
    fakevm::fireVMInit();
    EXPECT_EQ(g_inits, 1);
    EXPECT_EQ(fakevm::jvmtiCalls("SetEventNotificationMode"), 3);
}

// Answers an error so that its func pointer can be told apart from noopExtension, which answers
// JVMTI_ERROR_NONE.
jvmtiError JNICALL scripted(jvmtiEnv *, ...) { return JVMTI_ERROR_INTERNAL; }

// Gives back every block of a listing the way the agent must.
void giveBackFunctions(jvmtiEnv *ti, jint n, jvmtiExtensionFunctionInfo *list) {
    // Frees from the inside out: names are reached through params, and the other blocks through
    // the list, so a holder goes after what it points to. An entry with no parameters has no
    // params block, but its pointer is still passed to Deallocate, which must answer 0.
    for (jint i = 0; i < n; i++) {
        for (jint p = 0; p < list[i].param_count; p++)
            EXPECT_EQ(ti->Deallocate((unsigned char *)list[i].params[p].name), 0);
        EXPECT_EQ(ti->Deallocate((unsigned char *)list[i].id), 0);
        EXPECT_EQ(ti->Deallocate((unsigned char *)list[i].short_description), 0);
        EXPECT_EQ(ti->Deallocate((unsigned char *)list[i].params), 0);
        EXPECT_EQ(ti->Deallocate((unsigned char *)list[i].errors), 0);
    }
    EXPECT_EQ(ti->Deallocate((unsigned char *)list), 0);
}

TEST_F(Jvmti, ExtensionFunctionsListInOrderWithEveryBlockAccounted) {
    // Offers index 3 before index 0 to show that the listing follows the order of the offers, not
    // that of the id table. The second offer leaves its parameter count at the default; the seven
    // names counted below are 5 + 2 + 0.
    fakevm::offerExtension(fakevm::kExtensionIds[3], scripted, 5);
    fakevm::offerExtension(fakevm::kExtensionIds[0], fakevm::noopExtension());
    fakevm::offerExtension("other.Id", fakevm::noopExtension(), 0);
    jint n = 0;
    jvmtiExtensionFunctionInfo *list = nullptr;
    ASSERT_EQ(ti->GetExtensionFunctions(&n, &list), JVMTI_ERROR_NONE);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(list[0].id, "com.velmor.RegisterTraceSubscriber");
    EXPECT_STREQ(list[1].id, "com.velmor.SetVmRask");
    EXPECT_STREQ(list[2].id, "other.Id");
    EXPECT_EQ(list[0].func(ti), JVMTI_ERROR_INTERNAL);
    EXPECT_EQ(list[1].func(ti), JVMTI_ERROR_NONE);
    EXPECT_EQ(list[0].param_count, 5);
    EXPECT_EQ(list[2].param_count, 0);
    // list + 3 ids + 3 descriptions + 2 param arrays + 7 param names + 3 error arrays
    EXPECT_EQ(fakevm::outstandingBlocks(), 1 + 3 + 3 + 2 + 7 + 3);
    giveBackFunctions(ti, n, list);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    EXPECT_EQ(fakevm::doubleFrees() + fakevm::foreignFrees(), 0) << "every block is its own allocation";

    fakevm::setGetExtensionFunctionsResult(JVMTI_ERROR_OUT_OF_MEMORY);
    // The old pointer refers to freed blocks. Starting from null shows that a failing call neither
    // sets the list nor allocates anything.
    list = nullptr;
    EXPECT_EQ(ti->GetExtensionFunctions(&n, &list), JVMTI_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

TEST_F(Jvmti, ExtensionEventsListWithEveryBlockAccounted) {
    fakevm::offerExtensionEvent("com.velmor.SomeEvent", 2);
    fakevm::offerExtensionEvent("com.velmor.Other");
    jint n = 0;
    jvmtiExtensionEventInfo *list = nullptr;
    ASSERT_EQ(ti->GetExtensionEvents(&n, &list), JVMTI_ERROR_NONE);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0].id, "com.velmor.SomeEvent");
    // One list, two ids, two descriptions, two param arrays and three names: two for the first
    // event and one, by default, for the second. Events have no error array, unlike functions.
    EXPECT_EQ(fakevm::outstandingBlocks(), 1 + 2 + 2 + 2 + 3);
    for (jint i = 0; i < n; i++) {
        for (jint p = 0; p < list[i].param_count; p++) ti->Deallocate((unsigned char *)list[i].params[p].name);
        ti->Deallocate((unsigned char *)list[i].id);
        ti->Deallocate((unsigned char *)list[i].short_description);
        ti->Deallocate((unsigned char *)list[i].params);
    }
    ti->Deallocate((unsigned char *)list);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    EXPECT_EQ(fakevm::doubleFrees() + fakevm::foreignFrees(), 0);
    fakevm::setGetExtensionEventsResult(JVMTI_ERROR_INTERNAL);
    EXPECT_EQ(ti->GetExtensionEvents(&n, &list), JVMTI_ERROR_INTERNAL);
}

TEST_F(Jvmti, ClassSignatureErrorNameAndDispose) {
    jclass thread = fakevm::defineClass("java/lang/Thread");
    char *sig = nullptr, *generic = nullptr;
    ASSERT_EQ(ti->GetClassSignature(thread, &sig, &generic), JVMTI_ERROR_NONE);
    EXPECT_STREQ(sig, "Ljava/lang/Thread;");
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(fakevm::outstandingBlocks(), 2);
    ti->Deallocate((unsigned char *)sig);
    ti->Deallocate((unsigned char *)generic);
    // The failure is injected for this class; passing JVMTI_ERROR_NONE further down makes it
    // answer normally again. The failed lookup counts as a call, hence the 3.
    fakevm::failClassSignature(thread, JVMTI_ERROR_INVALID_CLASS);
    sig = nullptr;
    EXPECT_EQ(ti->GetClassSignature(thread, &sig, nullptr), JVMTI_ERROR_INVALID_CLASS);
    EXPECT_EQ(sig, nullptr);
    fakevm::failClassSignature(thread, JVMTI_ERROR_NONE);
    EXPECT_EQ(ti->GetClassSignature(thread, &sig, nullptr), JVMTI_ERROR_NONE);
    ti->Deallocate((unsigned char *)sig);
    EXPECT_EQ(fakevm::jvmtiCalls("GetClassSignature"), 3);

    char *name = nullptr;
    ASSERT_EQ(ti->GetErrorName(JVMTI_ERROR_WRONG_PHASE, &name), JVMTI_ERROR_NONE);
    EXPECT_STREQ(name, "JVMTI_ERROR_WRONG_PHASE");
    ti->Deallocate((unsigned char *)name);
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);

    EXPECT_FALSE(fakevm::environmentDisposed());
    EXPECT_EQ(ti->DisposeEnvironment(), JVMTI_ERROR_NONE);
    EXPECT_TRUE(fakevm::environmentDisposed());
}

}  // namespace

namespace {

TEST_F(Jvmti, PhaseRestrictedSlotsAnswerWrongPhase) {
    jclass cls = fakevm::defineClass("p/C");
    jvmtiCapabilities caps = {};
    jvmtiEventCallbacks cb = {};
    jint n;
    jvmtiExtensionFunctionInfo *fns = nullptr;
    jvmtiExtensionEventInfo *evs = nullptr;
    char *sig = nullptr;
    // Two groups of slots are told apart: onloadLive for those allowed in the OnLoad and live
    // phases, startLive for GetClassSignature. LIVE allows both, PRIMORDIAL and DEAD neither.
    struct Case {
        jvmtiPhase phase;
        bool onloadLive, startLive;
    } cases[] = {
        {JVMTI_PHASE_ONLOAD, true, false}, {JVMTI_PHASE_PRIMORDIAL, false, false}, {JVMTI_PHASE_START, false, true},
        {JVMTI_PHASE_LIVE, true, true},    {JVMTI_PHASE_DEAD, false, false},
    };
    for (const Case &c : cases) {
        fakevm::setPhase(c.phase);
        jvmtiError want = c.onloadLive ? JVMTI_ERROR_NONE : JVMTI_ERROR_WRONG_PHASE;
        EXPECT_EQ(ti->AddCapabilities(&caps), want) << c.phase;
        // Overwrites caps when it succeeds. In the ONLOAD turn the relinquish below thus gets the
        // full potential set, and in the LIVE turn AddCapabilities asks for it.
        EXPECT_EQ(ti->GetPotentialCapabilities(&caps), want) << c.phase;
        EXPECT_EQ(ti->RelinquishCapabilities(&caps), want) << c.phase;
        EXPECT_EQ(ti->SetEventCallbacks(&cb, sizeof cb), want) << c.phase;
        EXPECT_EQ(ti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr), want) << c.phase;
        // The two listings are not given back: no extension is offered in this test, and the final
        // count of 0 relies on empty listings leaving no block.
        EXPECT_EQ(ti->GetExtensionFunctions(&n, &fns), want) << c.phase;
        EXPECT_EQ(ti->GetExtensionEvents(&n, &evs), want) << c.phase;
        EXPECT_EQ(ti->GetClassSignature(cls, &sig, nullptr), c.startLive ? JVMTI_ERROR_NONE : JVMTI_ERROR_WRONG_PHASE);
        ti->Deallocate(reinterpret_cast<unsigned char *>(sig));
        // Without this, the DEAD turn, whose lookup fails, would free the string of the LIVE turn
        // a second time.
        sig = nullptr;
        unsigned char *p = nullptr;
        EXPECT_EQ(ti->Allocate(4, &p), JVMTI_ERROR_NONE) << "memory works in every phase";
        EXPECT_EQ(ti->Deallocate(p), JVMTI_ERROR_NONE);
    }
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
}

}  // namespace
