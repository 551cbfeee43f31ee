// Shared set-up of the method dictionary tests, with and without the
// name-resolution extension: Java array helpers, classes whose methods are
// listed, and the caller's arrays of a batch of four names.
#ifndef LUMIVANE_METHOD_DICTIONARY_TEST_SUPPORT_H
#define LUMIVANE_METHOD_DICTIONARY_TEST_SUPPORT_H

#include "heap_test_support.h"

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<jint> ints(JNIEnv *jni, jintArray a) {
    std::vector<jint> v(static_cast<size_t>(jni->GetArrayLength(a)));
    jni->GetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return v;
}

inline jintArray intArray(JNIEnv *jni, jsize n, jint fill) {
    jintArray a = static_cast<jintArray>(fakevm::newPrimitiveArray('I', n));
    std::vector<jint> v(static_cast<size_t>(n), fill);
    jni->SetIntArrayRegion(a, 0, n, v.data());
    return a;
}

inline jlongArray longArray(JNIEnv *jni, const std::vector<jlong> &v) {
    jlongArray a = static_cast<jlongArray>(fakevm::newPrimitiveArray('J', static_cast<jsize>(v.size())));
    jni->SetLongArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return a;
}

// A jmethodID as the long a Java caller holds.
inline jlong idValue(jmethodID id) { return static_cast<jlong>(reinterpret_cast<intptr_t>(id)); }

// Classes made on the stand-in VM for a list of methods: each method is
// noted by the word the list gives for it (wordOf).
template <typename Word, Word (*wordOf)(jmethodID)> class ListedMethodsTest : public HeapVmTest {
protected:
    // A class with `n` methods m0, m1, ...; their words appended to `out`.
    jclass classWithMethods(const char *name, int n, std::vector<Word> *out) {
        jclass cls = fakevm::loadHeapClass(name);
        for (int i = 0; i < n; i++) {
            std::string m = "m" + std::to_string(i);
            jmethodID id = fakevm::addHeapMethod(cls, m.c_str(), "()V");
            if (out != nullptr) out->push_back(wordOf(id));
        }
        return cls;
    }
};

// The caller's arrays of a batch of four methods to name: result codes,
// offsets of the first and the second name, and the name buffer. The int
// arrays start filled with -7, -8 and -9, so that any change shows.
class NameBatchTest : public HeapVmTest {
public:
    void freshAnswerArrays() {
        codes = intArray(jni, 4, -7);
        first = intArray(jni, 4, -8);
        second = intArray(jni, 4, -9);
    }
    void expectUntouched() {
        EXPECT_EQ(std::vector<jint>(4, -7), ints(jni, codes));
        EXPECT_EQ(std::vector<jint>(4, -8), ints(jni, first));
        EXPECT_EQ(std::vector<jint>(4, -9), ints(jni, second));
    }
    // As expectUntouched, for the arrays a case left at four entries.
    void expectWholeArraysUntouched() {
        if (codes != nullptr && jni->GetArrayLength(codes) == 4) {
            EXPECT_EQ(std::vector<jint>(4, -7), ints(jni, codes));
        }
        if (first != nullptr && jni->GetArrayLength(first) == 4) {
            EXPECT_EQ(std::vector<jint>(4, -8), ints(jni, first));
        }
        if (second != nullptr && jni->GetArrayLength(second) == 4) {
            EXPECT_EQ(std::vector<jint>(4, -9), ints(jni, second));
        }
    }
    // The name written at `offset` of the buffer.
    std::string nameAt(jint offset) {
        std::vector<unsigned char> b = fakevm::primitiveArrayBytes(buffer);
        return std::string(reinterpret_cast<const char *>(b.data()) + offset);
    }

    jintArray codes = nullptr, first = nullptr, second = nullptr;
    jbyteArray buffer = nullptr;
};

#endif
