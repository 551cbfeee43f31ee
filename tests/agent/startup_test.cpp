// Start-up: capabilities, extension slots, trace queues, trace option,
// counting switch and the blocks of the VM's lists.
#include "agent_test_support.h"

#include <set>

namespace {

// The three capabilities as given, every other bit cleared (fill 0) or set (fill 0xff).
jvmtiCapabilities capsFilled(int fill, bool tag, bool owned, bool contended) {
    jvmtiCapabilities c;
    // The fill covers the reserved bits and any padding as well, which lets sameBits compare the
    // whole structure with memcmp. It must come before the three assignments, since it would wipe
    // them.
    std::memset(&c, fill, sizeof c);
    c.can_tag_objects = tag;
    c.can_get_owned_monitor_info = owned;
    c.can_get_current_contended_monitor = contended;
    return c;
}

jvmtiCapabilities caps(bool tag, bool owned, bool contended) { return capsFilled(0, tag, owned, contended); }
jvmtiCapabilities allBitsBut(bool tag, bool owned, bool contended) { return capsFilled(0xff, tag, owned, contended); }

bool sameBits(const jvmtiCapabilities &a, const jvmtiCapabilities &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- capabilities ------------------------------------------------------------------

struct CapsCase {
    bool tag, owned, contended;  // potentially available (every other bit is)
};
// "tag+owned+contended", or "none": the capabilities the VM can give.
std::string capsName(const CapsCase &c) {
    std::string n;
    // The order is fixed and the separator is an underscore, so CapsCase{false, true, true} gives
    // "owned_contended". The result also ends up in a gtest parameter name, where a plus sign
    // would be rejected.
    for (auto [set, name] :
         {std::pair<bool, const char *>{c.tag, "tag"}, {c.owned, "owned"}, {c.contended, "contended"}})
        if (set) n += (n.empty() ? "" : "_") + std::string(name);
    return n.empty() ? "none" : n;
}
// gtest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const CapsCase &c, std::ostream *os) { *os << capsName(c); }

// Three entry points combined with five potential sets give 15 tests.
class Capabilities : public AgentTest, public ::testing::WithParamInterface<std::tuple<Entry, CapsCase>> {};

TEST_P(Capabilities, AsksForTheThreeThatThePotentialSetHolds) {
    Entry entry = std::get<0>(GetParam());
    CapsCase c = std::get<1>(GetParam());
    fakevm::agent::defineLauncher();
    // Every bit outside the three is on here, so an agent that passed the potential set straight
    // on would request too much and fail the bit comparison below.
    fakevm::setPotentialCapabilities(allBitsBut(c.tag, c.owned, c.contended));
    std::string err = fakevm::captureStderr([&] { callEntry(entry, ""); });
    EXPECT_EQ(err.find("AddCapabilities"), std::string::npos) << err;
    std::vector<jvmtiCapabilities> requests = fakevm::addCapabilitiesRequests();
    // One request is expected even for the "none" case; that request then has all bits clear.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(sameBits(requests[0], caps(c.tag, c.owned, c.contended))) << "no other bit asked";
    EXPECT_TRUE(sameBits(fakevm::ownedCapabilities(), caps(c.tag, c.owned, c.contended)));
}

INSTANTIATE_TEST_SUITE_P(PotentialSets, Capabilities,
                         ::testing::Combine(::testing::Values(Entry::OnLoad, Entry::OnAttach, Entry::JniOnLoad),
                                            ::testing::Values(CapsCase{true, true, true}, CapsCase{true, false, false},
                                                              CapsCase{false, true, true}, CapsCase{true, true, false},
                                                              CapsCase{false, false, false})),
                         [](const ::testing::TestParamInfo<std::tuple<Entry, CapsCase>> &i) {
                             return std::string(entryName(std::get<0>(i.param))) + "_" + capsName(std::get<1>(i.param));
                         });

TEST_F(AgentTest, AddCapabilitiesAnswers) {
    struct Case {
        jvmtiError answer;
        const char *message;
    } cases[] = {
        {JVMTI_ERROR_NOT_AVAILABLE, ""},
        {JVMTI_ERROR_WRONG_PHASE, "lumivane: AddCapabilities failed: rc = 112\n"},
        {JVMTI_ERROR_INVALID_ENVIRONMENT, "lumivane: AddCapabilities failed: rc = 116\n"},
    };
    // Only NOT_AVAILABLE is expected to be silent. The other two print the numeric error, and none
    // of the three stops start-up.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // The cases share one test body, so each sets up and tears down the fixture itself.
        // Otherwise the forced answer and the agent's globals would carry over into the next case.
        SetUp();
        fakevm::setAddCapabilitiesResult(c.answer);
        // No expected result equals -100, so a call that never assigned its result would show up.
        jint result = -100;
        std::string err = fakevm::captureStderr([&] { result = callEntry(Entry::JniOnLoad, nullptr); });
        EXPECT_EQ(result, JNI_VERSION_1_4) << "start-up goes on";
        EXPECT_EQ(err, c.message);
        TearDown();
    }
}

// ---- extension slots --------------------------------------------------------------

TEST_F(AgentTest, SlotTableNamesTheFifteenIdentifiersOnce) {
    // A set drops repeated addresses, so two table rows that shared a slot would leave fewer than
    // 15 entries.
    std::set<void **> slots;
    for (int i = 0; i < 15; i++) {
        EXPECT_STREQ(extensionSlotTable[i].id, fakevm::kExtensionIds[i]);
        slots.insert(extensionSlotTable[i].slot);
    }
    EXPECT_EQ(slots.size(), 15u);
    // The loop checks names and distinctness only and would still pass with two slots swapped.
    // These two rows tie the table to the actual variables, one near the start and one at the very
    // end.
    EXPECT_EQ(extensionSlotTable[2].slot, reinterpret_cast<void **>(&setTraceOption));
    EXPECT_EQ(extensionSlotTable[14].slot, reinterpret_cast<void **>(&verboseGCunsubscribe));
}

TEST_F(AgentTest, EveryIdentifierFillsItsOwnSlot) {
    // Offered in reverse order, with names that must not match in between.
    const char *decoys[] = {"com.velmor.setvmrask",      "com.velmor.SetVmRask ", "com.velmor.SetVmRas",
                            "com.velmor.SetVmRaskDumpX", "velmor.SetVmDump",      ""};
    // Function 15 belongs to no slot, so a decoy that matched by prefix, by ignoring case or by
    // trimming the blank would put a recognisably wrong address in a slot.
    for (const char *d : decoys) fakevm::offerExtension(d, fakevm::agent::distinctExtension(15), 0);
    // Identifier 14 is offered first and 0 last, so slots filled by position in the VM's list
    // instead of by name would come out wrong.
    for (int i = 14; i >= 0; i--) fakevm::agent::offerExtensions({i});
    ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
    for (int i = 0; i < 15; i++) {
        SCOPED_TRACE(fakevm::kExtensionIds[i]);
        // Slot 2 is the exception because offerExtensions puts the recording setVmTrace there:
        // start-up calls that slot, and the call has to be observable.
        void *want = i == 2 ? fnAddress(reinterpret_cast<jvmtiExtensionFunction>(&fakevm::agent::setVmTrace))
                            : fnAddress(fakevm::agent::distinctExtension(i));
        EXPECT_EQ(slotValue(i), want);
    }
    EXPECT_EQ(fakevm::outstandingBlocks(), 1) << "only the options copy stays";
}

TEST_F(AgentTest, DecoysAloneFillNoSlot) {
    const char *decoys[] = {"com.velmor.setvmtrace", "COM.VELMOR.SETVMDUMP", "com.velmor.GetZ7method2",
                            "com.velmor.GetZ7", "com.velmor.RegisterTraceSubscriber\t"};
    // Each decoy is a near miss: wrong case, one digit too many or too few, or a trailing tab.
    // With no real identifier offered, a single non-null slot means the comparison is too loose.
    for (const char *d : decoys) fakevm::offerExtension(d, fakevm::agent::distinctExtension(0), 2);
    ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
    for (int i = 0; i < 15; i++) EXPECT_EQ(slotValue(i), nullptr) << fakevm::kExtensionIds[i];
    EXPECT_TRUE(fakevm::agent::traceOptions().empty());
}

TEST_F(AgentTest, LaterDuplicateWins) {
    fakevm::offerExtension("com.velmor.SetVmDump", fakevm::agent::distinctExtension(1), 1);
    fakevm::offerExtension("com.velmor.GetZ7method", fakevm::agent::distinctExtension(2), 2);
    // Function 3 replaces function 1 in the same slot, while the different identifier offered
    // between them keeps function 2.
    fakevm::offerExtension("com.velmor.SetVmDump", fakevm::agent::distinctExtension(3), 3);
    ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
    EXPECT_EQ(reinterpret_cast<void *>(jvmtiSetVmDump), fnAddress(fakevm::agent::distinctExtension(3)));
    EXPECT_EQ(reinterpret_cast<void *>(getZ7method), fnAddress(fakevm::agent::distinctExtension(2)));
}

// A failed list leaves every slot null, also one filled before.
TEST_F(AgentTest, GetExtensionFunctionsFails) {
    // Everything is on offer, so the null slots below can only come from the failed call and not
    // from an empty list.
    fakevm::agent::offerAllExtensions();
    // This slot starts non-null so that the check at the end proves the slots are cleared, not
    // merely left alone.
    jvmtiSetVmDump = reinterpret_cast<lvSetVmDumpFn>(fakevm::agent::distinctExtension(5));
    fakevm::setGetExtensionFunctionsResult(JVMTI_ERROR_WRONG_PHASE);
    jint result = -100;
    std::string err = fakevm::captureStderr([&] { result = callEntry(Entry::JniOnLoad, nullptr); });
    EXPECT_EQ(result, JNI_VERSION_1_4);
    EXPECT_EQ(err, "lumivane: GetExtensionFunctions: rc = 112\n");
    for (int i = 0; i < 15; i++) EXPECT_EQ(slotValue(i), nullptr) << fakevm::kExtensionIds[i];
}

TEST_F(AgentTest, EveryBlockOfBothListsGivenBack) {
    fakevm::agent::offerAllExtensions();
    for (int p = 0; p < 4; p++) fakevm::offerExtensionEvent(("com.velmor.Event" + std::to_string(p)).c_str(), p);
    ASSERT_EQ(callEntry(Entry::OnLoad, "o"), 0);
    EXPECT_EQ(fakevm::outstandingBlocks(), 1);
    // The one block still out is the copy of the options "o"; releasing it must bring the count to
    // zero.
    releaseStartupBlocksForTest();
    EXPECT_EQ(fakevm::outstandingBlocks(), 0);
    EXPECT_EQ(fakevm::jvmtiCalls("GetExtensionEvents"), 1);
}

// ---- trace queues, trace option, counting ----------------------------------------

TEST_F(AgentTest, TraceQueuesOnlyWithBothTraceExtensions) {
    // These are positions in fakevm::kExtensionIds. The fourth row below offers the 13 others,
    // which shows that no other extension can stand in for either of them.
    const int kRegister = 3, kMetadata = 5;
    struct Case {
        std::vector<int> offered;
        bool prepared;
    } cases[] = {
        {{kRegister, kMetadata}, true},
        {{kRegister}, false},
        {{kMetadata}, false},
        {{0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offered.size());
        SetUp();
        fakevm::agent::offerExtensions(c.offered);
        ASSERT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4);
        // Both the number of creations and the number of live monitors are checked: the monitor is
        // made once and still exists after start-up.
        EXPECT_EQ(fakevm::monitorOpCalls(fakevm::MON_CREATE), c.prepared ? 1 : 0);
        EXPECT_EQ(fakevm::rawMonitorCount(), c.prepared ? 1 : 0);
        EXPECT_EQ(traceData.monitor != nullptr, c.prepared);
        if (c.prepared) {
            EXPECT_EQ(fakevm::rawMonitorName(traceData.monitor), "Lumivane trace buffer queue monitor");
        }
        TearDown();
    }
}

TEST_F(AgentTest, TraceOptionSetOnlyWithSetVmTrace) {
    struct Case {
        Entry entry;
        bool offered;
        // This is forced on the VM's GetEnv for the JNI interface. With JNI_EDETACHED,
        // Agent_OnLoad still sets the option, but JNI_OnLoad gives up before reaching it.
        jint jniGetEnv;
        size_t calls;
    } cases[] = {
        {Entry::OnLoad, true, JNI_OK, 1},           {Entry::OnAttach, true, JNI_OK, 1},
        {Entry::JniOnLoad, true, JNI_OK, 1},        {Entry::OnLoad, true, JNI_EDETACHED, 1},
        {Entry::JniOnLoad, true, JNI_EDETACHED, 0},  // start-up ends before the option
        {Entry::OnAttach, false, JNI_OK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(entryName(c.entry));
        SetUp();
        // The attach entry runs the launcher class and fails when there is none, so it is defined
        // for every row to keep the rows alike.
        fakevm::agent::defineLauncher();
        if (c.offered) {
            fakevm::agent::offerExtensions({2});
        } else {
            // Every identifier except index 2 is offered, so a count of zero is due to that one
            // being absent.
            fakevm::agent::offerExtensions({0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
        }
        fakevm::setGetEnvJniResult(c.jniGetEnv);
        // The return value is ignored on purpose: the detached JNI_OnLoad row does not start up
        // fully, and only the recorded option matters here.
        fakevm::captureStderr([&] { callEntry(c.entry, "o"); });
        std::vector<std::string> seen = fakevm::agent::traceOptions();
        EXPECT_EQ(seen.size(), c.calls);
        // This also pins the exact option text; for rows that expect no call the loop body does
        // not run.
        for (const std::string &s : seen) EXPECT_EQ(s, "maximal=tpnid{z7vm.333}");
        TearDown();
    }
}

TEST_F(AgentTest, CountDroppedBuffersIsASubstringAndNeedsTheSubscriber) {
    const int kRegister = 3;
    struct Case {
        const char *options;
        bool registerOffered;
        int counting;
    } cases[] = {
        {"countDroppedBuffers", true, 1},
        {"a=1,countDroppedBuffers,b", true, 1},
        {"xcountDroppedBuffersy", true, 1},
        {"countdroppedbuffers", true, 0},
        {"countDroppedBuffer", true, 0},
        {"", true, 0},
        {nullptr, true, 0},
        {"countDroppedBuffers", false, 0},
    };
    // The search is case-sensitive and ignores separators: "xcountDroppedBuffersy" switches
    // counting on, while "countDroppedBuffer", one letter short, does not. The last row has the
    // right option but no subscriber extension, so counting stays 0 and nothing is printed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options != nullptr ? c.options : "(null)");
        SetUp();
        if (c.registerOffered) fakevm::agent::offerExtensions({kRegister});
        std::string err = fakevm::captureStderr([&] { EXPECT_EQ(callEntry(Entry::OnLoad, c.options), 0); });
        EXPECT_EQ(countDroppedBuffers, c.counting);
        EXPECT_EQ(err, c.counting ? "lumivane: counting dropped buffers in the agent\n" : "");
        TearDown();
    }
}

// JNI_OnLoad on a VM with no extension at all.
TEST_F(AgentTest, LibraryLoadOnPlainVM) {
    std::string err = fakevm::captureStderr([] { EXPECT_EQ(callEntry(Entry::JniOnLoad, nullptr), JNI_VERSION_1_4); });
    EXPECT_EQ(err, "");
    for (int i = 0; i < 15; i++) EXPECT_EQ(slotValue(i), nullptr);
    EXPECT_EQ(fakevm::rawMonitorCount(), 0);
    // Both environments must be bound even when the VM offers nothing to look up.
    EXPECT_EQ(pti, fakevm::jvmti());
    EXPECT_EQ(env, fakevm::jni());
}

}  // namespace
