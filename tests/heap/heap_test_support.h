// Shared set-up of the heap tests: a stand-in VM with the heap installed and
// the agent bound to it with can_tag_objects.
#ifndef LUMIVANE_HEAP_TEST_SUPPORT_H
#define LUMIVANE_HEAP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "agent/extension_binding.h"
#include "agent/globals.h"
#include "agent/memory.h"
#include "fake_heap.h"
#include "fakevm.h"
#include "heap/heap.h"

class HeapVmTest : public ::testing::Test {
public:
    void SetUp() override {
        fakevm::reset();
        fakevm::installHeap();
        pti = fakevm::jvmti();
        deadPhase.store(0);
        clearExtensionSlots();
        jvmtiCapabilities caps;
        memset(&caps, 0, sizeof(caps));
        caps.can_tag_objects = 1;
        fakevm::setPotentialCapabilities(caps);
        ASSERT_EQ(JVMTI_ERROR_NONE, pti->AddCapabilities(&caps));
        jni = fakevm::jni();
        blocksBefore = fakevm::outstandingBlocks();
        elementsBefore = fakevm::outstandingArrayElements();
        charsBefore = fakevm::outstandingStringChars();
        misusesBefore = fakevm::refMisuses();
    }
    void TearDown() override {
        EXPECT_EQ(blocksBefore, fakevm::outstandingBlocks());
        EXPECT_EQ(0, fakevm::doubleFrees());
        EXPECT_EQ(0, fakevm::foreignFrees());
        // Every array element and string character borrowed is given back,
        // on every path, and only what was borrowed is released.
        EXPECT_EQ(elementsBefore, fakevm::outstandingArrayElements());
        EXPECT_EQ(charsBefore, fakevm::outstandingStringChars());
        EXPECT_EQ(misusesBefore, fakevm::refMisuses());
        clearExtensionSlots();
        deadPhase.store(0);
        pti = nullptr;
    }

    JNIEnv *jni = nullptr;
    long blocksBefore = 0;
    long elementsBefore = 0;
    long charsBefore = 0;
    long misusesBefore = 0;
};

// The Java string's UTF bytes, or "<null>".
inline std::string javaText(jstring s) { return s == nullptr ? "<null>" : fakevm::stringValue(s); }

#endif
