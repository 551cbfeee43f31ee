// The loaded-class method walk on its own: the words in class order, and the
// list left empty, holding no block, on every way the walk ends early.
#include "heap/loaded_class_methods.h"
#include "method_dictionary_test_support.h"

#include <functional>
#include <vector>

namespace {

// Methods the adder still takes before it ends the walk; below 0, no end.
int methodsBeforeStop = -1;

bool keepId(jmethodID method, MethodWordList *list) {
    if (methodsBeforeStop == 0) return false;
    if (methodsBeforeStop > 0) methodsBeforeStop--;
    return appendMethodWord(list, reinterpret_cast<void *>(method));
}

class LoadedClassMethodsTest : public ListedMethodsTest<jlong, idValue> {
protected:
    void SetUp() override {
        ListedMethodsTest::SetUp();
        methodsBeforeStop = -1;
    }
    // The walk's words as numbers, or {-1} when it fails; a failed walk must
    // leave the list empty.
    std::vector<jlong> walked() {
        MethodWordList list = {nullptr, 0, 0};
        std::vector<jlong> words{-1};
        if (listLoadedClassMethods(jni, 2, "walk test", keepId, &list)) {
            words.clear();
            for (jint i = 0; i < list.used; i++) words.push_back(idValue(static_cast<jmethodID>(list.entries[i])));
            EXPECT_LE(list.used, list.capacity);
        } else {
            EXPECT_EQ(nullptr, list.entries);
            EXPECT_EQ(0, list.used);
            EXPECT_EQ(0, list.capacity);
        }
        lv_dealloc(&list.entries);
        return words;
    }
};

TEST_F(LoadedClassMethodsTest, EveryMethodInClassOrder) {
    EXPECT_EQ(std::vector<jlong>{}, walked());  // no class: no block either
    std::vector<jlong> expected;
    classWithMethods("A", 3, &expected);
    jclass broken = classWithMethods("Broken", 2, nullptr);
    fakevm::failClassMethods(broken, JVMTI_ERROR_CLASS_NOT_PREPARED);
    classWithMethods("B", 4, &expected);  // beyond 2 per class: the list grows
    EXPECT_EQ(expected, walked());
}

TEST_F(LoadedClassMethodsTest, EmptyListOnEveryEarlyEnd) {
    struct Case {
        const char *what;
        std::function<void()> inject;
        const char *message;
    };
    const Case cases[] = {
        {"dead on entry", [] { deadPhase.store(1); }, ""},
        {"dying after the class list", [] { fakevm::setAfterNextLoadedClasses([] { deadPhase.store(1); }); }, ""},
        {"GetLoadedClasses fails",
         [] { fakevm::failHeapCallAt(fakevm::HEAP_GET_LOADED_CLASSES, 1, JVMTI_ERROR_OUT_OF_MEMORY); },
         "lumivane: cannot GetLoadedClasses: rc = 110\n"},
        {"the adder ends it in the second class", [] { methodsBeforeStop = 4; }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        classWithMethods("A", 3, nullptr);
        classWithMethods("B", 3, nullptr);
        c.inject();
        std::vector<jlong> got;
        std::string err = fakevm::captureStderr([&] { got = walked(); });
        EXPECT_EQ(std::vector<jlong>{-1}, got);
        EXPECT_EQ(c.message, err);
        deadPhase.store(0);
        TearDown();
    }
}

TEST_F(LoadedClassMethodsTest, AllocationFailureSweep) {
    std::vector<jlong> expected;
    classWithMethods("A", 3, &expected);
    classWithMethods("B", 600, &expected);  // 4 to begin with: two steps of growth
    int faulted = fakevm::allocationSweep([&](bool faultHit) {
        std::vector<jlong> got;
        fakevm::captureStderr([&] { got = walked(); });
        if (faultHit)
            EXPECT_EQ(std::vector<jlong>{-1}, got);
        else
            EXPECT_EQ(expected, got);
    });
    EXPECT_EQ(3, faulted);  // the list and its two growths
}

}  // namespace
