// Benchmark-only agent: every thread's stack through JVMTI GetAllStackTraces,
// each frame named as jstack names it (class, method, source file, line),
// the work a library-side stack listing would do, to weigh against the
// ThreadMXBean's dumpAllThreads. Answers the characters of the text it made.
#include <jni.h>
#include <jvmti.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Agent_OnLoad sets this, and walk and the helpers use it without a null check, so the library
// must have been loaded as an agent before walk is called.
jvmtiEnv *env = nullptr;

void deallocate(void *p) {
    if (p != nullptr) env->Deallocate(static_cast<unsigned char *>(p));
}

// Answers -1 when the method has no table to read, as for native methods.
jint lineOf(jmethodID m, jlocation at) {
    jint count = 0;
    jvmtiLineNumberEntry *table = nullptr;
    if (env->GetLineNumberTable(m, &count, &table) != JVMTI_ERROR_NONE) return -1;
    jint line = -1;
    for (jint k = 0; k < count; k++) {
        // The last entry that starts at or before the location wins, which relies on ascending
        // starts: with starts 0, 8 and 20, location 10 gives the line of the entry at 8.
        if (table[k].start_location <= at) line = table[k].line_number;
    }
    deallocate(table);
    return line;
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_lvbench_diagnose_StackWalk_walk(JNIEnv *jni, jclass, jint maxFrames) {
    jvmtiStackInfo *stacks = nullptr;
    jint threads = 0;
    if (env->GetAllStackTraces(maxFrames, &stacks, &threads) != JVMTI_ERROR_NONE) return -1;
    std::string text;
    text.reserve(1 << 20);
    for (jint t = 0; t < threads; t++) {
        for (jint f = 0; f < stacks[t].frame_count; f++) {
            jmethodID m = stacks[t].frame_buffer[f].method;
            // These stay null when a lookup fails, and the text then gets a placeholder instead.
            char *name = nullptr;
            char *cls = nullptr;
            char *file = nullptr;
            jclass holder = nullptr;
            env->GetMethodName(m, &name, nullptr, nullptr);
            env->GetMethodDeclaringClass(m, &holder);
            if (holder != nullptr) env->GetClassSignature(holder, &cls, nullptr);
            if (holder != nullptr) env->GetSourceFileName(holder, &file);
            char line[32];
            snprintf(line, sizeof line, ":%d)", static_cast<int>(lineOf(m, stacks[t].frame_buffer[f].location)));
            // The class goes in as its JVM signature, so a frame reads like "at
            // Ljava/lang/Thread;.run(Thread.java:840)".
            text.append("at ").append(cls == nullptr ? "?" : cls).append(".").append(name == nullptr ? "?" : name);
            text.append("(").append(file == nullptr ? "Unknown Source" : file).append(line).append("\n");
            deallocate(name);
            deallocate(cls);
            deallocate(file);
            // Local references would otherwise pile up, one per frame, until this native method
            // returns.
            if (holder != nullptr) jni->DeleteLocalRef(holder);
        }
    }
    // One call frees everything, as JVMTI puts the frame buffers in the same allocation.
    deallocate(stacks);
    return static_cast<jlong>(text.size());
}

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *, void *) {
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JVMTI_VERSION_1_2) != JNI_OK) return JNI_ERR;
    jvmtiCapabilities caps;
    memset(&caps, 0, sizeof caps);
    // Without these two capabilities the source file and line number lookups fail.
    caps.can_get_source_file_name = 1;
    caps.can_get_line_numbers = 1;
    return env->AddCapabilities(&caps) == JVMTI_ERROR_NONE ? JNI_OK : JNI_ERR;
}
