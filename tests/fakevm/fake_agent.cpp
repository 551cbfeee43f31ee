// The stand-in VM's side of the agent core (see fake_agent.h).
#include "fake_agent.h"

#include <mutex>
#include <utility>

#include "fakevm.h"

namespace fakevm {
namespace agent {

namespace {

// Guards both vectors below. The accessors return copies made under the lock, so a test can read
// them while another thread is still recording.
std::mutex mu;
std::vector<std::string> options;
std::vector<Launch> calls;

// Each body differs, so the linker cannot fold them into one address.
volatile int lastDistinctCalled = -1;
template <int N> jvmtiError JNICALL distinct(jvmtiEnv *, ...) {
    lastDistinctCalled = N;
    return JVMTI_ERROR_NONE;
}

// The pack expands to a table of &distinct<0>, &distinct<1> and so on. The index is not checked
// and must be below the length of the sequence.
template <int... I> constexpr jvmtiExtensionFunction pick(int index, std::integer_sequence<int, I...>) {
    constexpr jvmtiExtensionFunction all[] = {&distinct<I>...};
    return all[index];
}

void recordLaunch(JNIEnv *jni, const jvalue *args) {
    Launch l;
    l.env = jni;
    jobjectArray a = static_cast<jobjectArray>(args[0].l);
    if (a != nullptr) {
        l.length = arrayLength(a);
        for (jsize i = 0; i < l.length; i++) {
            jobject e = objectArrayElement(a, i);
            // Null and non-String elements get a placeholder, so args keeps one entry per array
            // element and positions still match.
            l.args.push_back(e != nullptr && isString(e) ? stringValue(static_cast<jstring>(e)) : "<not a string>");
        }
    }
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(l);
}

}  // namespace

void install() {
    // Every VM has String; the launch builds its argument array of it.
    defineClass("java/lang/String");
    std::lock_guard<std::mutex> g(mu);
    options.clear();
    calls.clear();
}

jvmtiError JNICALL setVmTrace(jvmtiEnv *, const char *option) {
    std::lock_guard<std::mutex> g(mu);
    options.push_back(option != nullptr ? option : "<null>");
    return JVMTI_ERROR_NONE;
}

std::vector<std::string> traceOptions() {
    std::lock_guard<std::mutex> g(mu);
    return options;
}

// Indexes 0 to 14 serve the fifteen identifiers; 15 is a spare that tests give to decoys.
jvmtiExtensionFunction distinctExtension(int index) { return pick(index, std::make_integer_sequence<int, 16>()); }

void offerExtensions(const std::vector<int> &indexes) {
    for (int i : indexes) {
        std::string id = kExtensionIds[i];
        // setVmTrace has a fixed parameter list, unlike the variadic extension type, hence the
        // cast.
        jvmtiExtensionFunction fn = id == "com.velmor.SetVmTrace"
                                        ? reinterpret_cast<jvmtiExtensionFunction>(&setVmTrace)
                                        : distinctExtension(i);
        offerExtension(kExtensionIds[i], fn, 1 + i % 3);
    }
}

void offerAllExtensions() {
    std::vector<int> all;
    for (int i = 0; i < 15; i++) all.push_back(i);
    offerExtensions(all);
}

void defineLauncher(bool throws) {
    jclass cls = defineClass(kLauncherClass);
    addStaticMethod(cls, "main", "([Ljava/lang/String;)V", [throws](JNIEnv *jni, jclass, const jvalue *args) {
        // Recording comes before the throw, so a launch that ends in an exception still appears in
        // launches().
        recordLaunch(jni, args);
        if (throws) throwNew("java/lang/IllegalStateException", "launcher refused");
    });
}

// Here the class is found but main is not, which separates a failed method lookup from a missing
// class.
void defineLauncherWithoutMain() { defineClass(kLauncherClass); }

std::vector<Launch> launches() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
}

}  // namespace agent
}  // namespace fakevm
