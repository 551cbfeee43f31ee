// Class histogram on the stand-in VM: exact reports, the tags it leaves,
// classes outside the call's list, every failure, and overlapping calls.
#include "heap_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/jni_calls.h"

namespace {

jstring histogram(JNIEnv *jni) {
    return Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_classhistogram_ClassHistogramProvider_getClassHistogram(
        jni, nullptr);
}

class ClassHistogramTest : public HeapVmTest {};

TEST_F(ClassHistogramTest, ScriptedHeapGivesExactReport) {
    jclass first = fakevm::loadHeapClass("app/First");
    jclass empty = fakevm::loadHeapClass("app/Empty");
    jclass ints = fakevm::loadHeapClass("[I");
    jclass names = fakevm::loadHeapClass("[Ljava/lang/String;");
    fakevm::addHeapObjects(first, 3, 16);
    fakevm::addHeapObjects(ints, 2, 416);
    fakevm::addHeapObjects(names, 1, 24);
    fakevm::addHeapObjects(first, 1, 16);  // the walk meets a class twice
    std::string text;
    std::string err = fakevm::captureStderr([&] { text = javaText(histogram(jni)); });
    EXPECT_EQ("heapused,920\n"
              "@@chd@@,Lapp/First;,64,4\n"
              "@@chd@@,Lapp/Empty;,0,0\n"
              "@@chd@@,[I,832,2\n"
              "@@chd@@,[Ljava/lang/String;,24,1\n",
              text);
    EXPECT_EQ("", err);
    EXPECT_EQ(JVMTI_HEAP_OBJECT_EITHER, fakevm::lastIterateFilter());
    // Every class carries its line number, the first one included.
    EXPECT_EQ(1, fakevm::heapTag(first));
    EXPECT_EQ(2, fakevm::heapTag(empty));
    EXPECT_EQ(4, fakevm::heapTag(names));
    // Room for the one local reference per class GetLoadedClasses made.
    EXPECT_GE(fakevm::lastEnsureLocalCapacity(), 4);
}

// The room for the class references is a declaration only: a VM that
// refuses it gets the same report, its exception described and cleared.
TEST_F(ClassHistogramTest, RefusedLocalCapacityLeavesTheReportAlone) {
    fakevm::addHeapObjects(fakevm::loadHeapClass("A"), 2, 8);
    fakevm::failJniCallAt("EnsureLocalCapacity", 1);
    std::string text;
    std::string err = fakevm::captureStderr([&] { text = javaText(histogram(jni)); });
    EXPECT_EQ("heapused,16\n@@chd@@,LA;,16,2\n", text);
    EXPECT_EQ(0u, err.rfind("Exception in thread \"main\" java.lang.OutOfMemoryError", 0)) << err;
    EXPECT_FALSE(fakevm::exceptionPending());
    EXPECT_EQ(0, fakevm::jniCallsWithPendingException());
}

// The room asked right after GetLoadedClasses is every class reference it
// made plus the call's margin, held at the most HotSpot grants in one request
// (which it counts on top of the references already live).
TEST_F(ClassHistogramTest, RoomIsEveryClassReferencePlusTheMargin) {
    int loaded = 0;
    for (int classes : {3, 70000}) {
        SCOPED_TRACE(classes);
        for (; loaded < classes; loaded++) fakevm::loadHeapClass(("gen/C" + std::to_string(loaded)).c_str());
        long calls = fakevm::jniCalls("EnsureLocalCapacity");
        jstring text = histogram(jni);
        ASSERT_NE(nullptr, text);
        jni->DeleteLocalRef(text);
        EXPECT_EQ(1, fakevm::jniCalls("EnsureLocalCapacity") - calls);
        EXPECT_EQ(std::min(classes + LV_LOADED_CLASS_REF_MARGIN, LV_LARGEST_LOCAL_REF_REQUEST),
                  fakevm::lastEnsureLocalCapacity());
    }
}

TEST_F(ClassHistogramTest, SecondCallStartsFromZeroAndRetags) {
    jclass a = fakevm::loadHeapClass("A");
    jclass b = fakevm::loadHeapClass("B");
    jclass c = fakevm::loadHeapClass("C");
    fakevm::addHeapObjects(a, 1, 8);
    fakevm::addHeapObjects(b, 2, 16);
    fakevm::addHeapObjects(c, 3, 32);
    fakevm::setRotateLoadedClasses(true);
    EXPECT_EQ("heapused,136\n@@chd@@,LA;,8,1\n@@chd@@,LB;,32,2\n@@chd@@,LC;,96,3\n", javaText(histogram(jni)));
    EXPECT_EQ("heapused,136\n@@chd@@,LB;,32,2\n@@chd@@,LC;,96,3\n@@chd@@,LA;,8,1\n", javaText(histogram(jni)));
    EXPECT_EQ(3, fakevm::heapTag(a));
    EXPECT_EQ(1, fakevm::heapTag(b));
    EXPECT_EQ(2, fakevm::heapTag(c));
}

// Objects whose class is outside the call's list (untagged, or tagged with a
// value no line has) count in the heap total only.
TEST_F(ClassHistogramTest, ObjectsOfUnlistedClassesCountOnNoLine) {
    const jlong foreignTags[] = {0, 3, 1000, -1, INT64_MAX};
    for (jlong tag : foreignTags) {
        SCOPED_TRACE(tag);
        SetUp();
        jclass listed = fakevm::loadHeapClass("Listed");
        jclass other = fakevm::loadHeapClass("Other");
        jclass late = fakevm::defineClass("Late");  // loaded after the call's list was taken
        if (tag != 0) fakevm::setHeapTag(late, tag);
        fakevm::addHeapObjects(late, 5, 100);
        fakevm::addHeapObjects(listed, 1, 8);
        fakevm::addHeapObjects(other, 1, 16);
        EXPECT_EQ("heapused,524\n@@chd@@,LListed;,8,1\n@@chd@@,LOther;,16,1\n", javaText(histogram(jni)));
        TearDown();
    }
}

// A second call that starts after this one took its list, and meets a class
// loaded in between, tags that class with a position of its own list. This
// call must not walk with that tag in place: the class is not in its list.
TEST_F(ClassHistogramTest, ClassTaggedByALaterCallCountsOnNoLine) {
    jclass x = fakevm::loadHeapClass("X");
    jclass y = fakevm::loadHeapClass("Y");
    jclass late = fakevm::defineClass("Late");
    fakevm::addHeapObjects(x, 1, 8);
    fakevm::addHeapObjects(y, 1, 16);
    fakevm::addHeapObjects(late, 5, 100);
    // The second call sees [Y, Late, X]: Late gets the tag that Y has here.
    fakevm::setRotateLoadedClasses(true);
    std::mutex m;
    std::condition_variable cv;
    bool secondDone = false;
    std::string second;
    std::thread other;
    fakevm::setAfterNextLoadedClasses([&] {
        fakevm::loadHeapClass("Late");
        other = std::thread([&] {
            std::string text = javaText(histogram(fakevm::jni()));
            std::lock_guard<std::mutex> g(m);
            second = text;
            secondDone = true;
            cv.notify_all();
        });
        // Give the second call the chance to run ahead; one that waits for
        // this call to finish is what keeps the reports apart.
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::milliseconds(300), [&] { return secondDone; });
    });
    EXPECT_EQ("heapused,524\n@@chd@@,LX;,8,1\n@@chd@@,LY;,16,1\n", javaText(histogram(jni)));
    other.join();
    EXPECT_EQ("heapused,524\n@@chd@@,LY;,16,1\n@@chd@@,LLate;,500,5\n@@chd@@,LX;,8,1\n", second);
}

TEST_F(ClassHistogramTest, HeapTotalBeyondTwoGigabytesIsPrintedTrue) {
    jclass big = fakevm::loadHeapClass("[J");
    fakevm::addHeapObjects(big, 3, 1LL << 30);
    fakevm::addHeapObjects(fakevm::loadHeapClass("Small"), 1, 16);
    EXPECT_EQ("heapused,3221225488\n@@chd@@,[J,3221225472,3\n@@chd@@,LSmall;,16,1\n", javaText(histogram(jni)));
}

TEST_F(ClassHistogramTest, LongClassNameLineIsWhole) {
    for (size_t length : {size_t(950), size_t(980), size_t(1000), size_t(5000)}) {
        SCOPED_TRACE(length);
        SetUp();
        std::string name(length, 'n');
        jclass cls = fakevm::loadHeapClass(name.c_str());
        fakevm::addHeapObjects(cls, 2, 12);
        EXPECT_EQ("heapused,24\n@@chd@@,L" + name + ";,24,2\n", javaText(histogram(jni)));
        TearDown();
    }
}

// Every failing step: null, its message exactly, everything given back.
TEST_F(ClassHistogramTest, EachFailureAbandonsTheReportWithItsMessage) {
    struct Case {
        const char *what;
        std::function<void(jclass second)> inject;
        const char *message;
    };
    const Case cases[] = {
        {"GetLoadedClasses",
         [](jclass) { fakevm::failHeapCallAt(fakevm::HEAP_GET_LOADED_CLASSES, 1, JVMTI_ERROR_WRONG_PHASE); },
         "lumivane: cannot GetLoadedClasses: rc = 112\n"},
        {"SetTag", [](jclass) { fakevm::failHeapCallAt(fakevm::HEAP_SET_TAG, 2, JVMTI_ERROR_INVALID_OBJECT); },
         "lumivane: cannot setTags on classes: rc = 20\n"},
        {"GetClassSignature", [](jclass second) { fakevm::failClassSignature(second, JVMTI_ERROR_INVALID_CLASS); },
         "lumivane: cannot get class signatures: rc = 21\n"},
        {"IterateOverHeap",
         [](jclass) { fakevm::failHeapCallAt(fakevm::HEAP_ITERATE_OVER_HEAP, 1, JVMTI_ERROR_INTERNAL); },
         "lumivane: problem iterating over heap, error 113\n\n"},
        {"NewStringUTF", [](jclass) { fakevm::failJniCallAt("NewStringUTF", 1); },
         "Exception in thread \"main\" java.lang.OutOfMemoryError: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        jclass one = fakevm::loadHeapClass("One");
        jclass two = fakevm::loadHeapClass("Two");
        fakevm::loadHeapClass("Three");
        fakevm::addHeapObjects(one, 1, 8);
        fakevm::addHeapObjects(two, 1, 8);
        c.inject(two);
        jstring result = reinterpret_cast<jstring>(1);
        std::string err = fakevm::captureStderr([&] { result = histogram(jni); });
        EXPECT_EQ(nullptr, result);
        EXPECT_EQ(0u, err.rfind(c.message, 0)) << err;
        if (std::string(c.what) != "NewStringUTF") {
            EXPECT_EQ(c.message, err);
        }
        EXPECT_FALSE(fakevm::exceptionPending());
        TearDown();
    }
}

TEST_F(ClassHistogramTest, WalkWithoutTagCapabilityFails) {
    fakevm::reset();
    fakevm::installHeap();
    pti = fakevm::jvmti();
    fakevm::addHeapObjects(fakevm::loadHeapClass("One"), 1, 8);
    jstring result = reinterpret_cast<jstring>(1);
    std::string err = fakevm::captureStderr([&] { result = histogram(jni); });
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ("lumivane: problem iterating over heap, error 99\n\n", err);
}

TEST_F(ClassHistogramTest, AllocationFailureSweep) {
    const std::string full =
        "heapused,56\n@@chd@@,LOne;,24,3\n@@chd@@,L" + std::string(1200, 'x') + ";,0,0\n@@chd@@,[B,32,1\n";
    jclass one = fakevm::loadHeapClass("One");
    fakevm::loadHeapClass(std::string(1200, 'x').c_str());
    jclass bytes = fakevm::loadHeapClass("[B");
    fakevm::addHeapObjects(one, 3, 8);
    fakevm::addHeapObjects(bytes, 1, 32);
    int faulted = fakevm::allocationSweep([&](bool faultHit) {
        std::string text;
        fakevm::captureStderr([&] { text = javaText(histogram(jni)); });
        if (faultHit) {
            EXPECT_EQ("<null>", text);
        } else {
            EXPECT_EQ(full, text);
        }
        EXPECT_FALSE(fakevm::exceptionPending());
    });
    // At least: four tables, three name copies, four lines, the joined text.
    EXPECT_GE(faulted, 12);
}

// Calls on several threads at once, each seeing the classes at other
// positions: every report is exact, no call re-tags during another's walk.
TEST_F(ClassHistogramTest, OverlappingCallsStayApart) {
    const int kClasses = 40;
    std::map<std::string, std::pair<long long, long long>> expected;
    long long total = 0;
    for (int i = 0; i < kClasses; i++) {
        std::string name = "C" + std::to_string(i);
        jclass cls = fakevm::loadHeapClass(name.c_str());
        fakevm::addHeapObjects(cls, 50 + i, 8 * (i + 1));
        expected["L" + name + ";"] = {8LL * (i + 1) * (50 + i), 50 + i};
        total += 8LL * (i + 1) * (50 + i);
    }
    fakevm::setRotateLoadedClasses(true);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int n = 0; n < 25; n++) {
                jstring s = histogram(fakevm::jni());
                std::istringstream in(javaText(s));
                std::string line;
                std::getline(in, line);
                if (line != "heapused," + std::to_string(total)) wrong++;
                std::map<std::string, std::pair<long long, long long>> got;
                while (std::getline(in, line)) {
                    size_t c2 = line.rfind(','), c1 = line.rfind(',', c2 - 1);
                    got[line.substr(8, c1 - 8)] = {std::stoll(line.substr(c1 + 1, c2 - c1 - 1)),
                                                   std::stoll(line.substr(c2 + 1))};
                }
                if (got != expected) wrong++;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, fakevm::setTagsDuringWalk());
}

}  // namespace
