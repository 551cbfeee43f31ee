// Benchmark-only agent: walks the whole heap with IterateOverHeap and a
// callback that does nothing, the floor that the VM's walk allows. Two
// environments: one that never tags, and one whose walks first tag every
// loaded class (as the class histogram does), because the VM looks up the
// class's and the object's tag for every object once its tag map is in use.
#include <jni.h>
#include <jvmti.h>

#include <cstdlib>
#include <cstring>

namespace {

jvmtiEnv *walker = nullptr;  // never tags
jvmtiEnv *tagger = nullptr;  // tags the loaded classes before its walk

jvmtiIterationControl JNICALL nothing(jlong, jlong, jlong *, void *) { return JVMTI_ITERATION_CONTINUE; }

// The class histogram's own per-object work, for comparison inside the VM.
struct Totals {
    jlong heapTotal;
    jlong classCount;
    jlong *sizes;
    jlong *counts;
};

jvmtiIterationControl JNICALL addUp(jlong classTag, jlong size, jlong *, void *userData) {
    Totals *t = static_cast<Totals *>(userData);
    t->heapTotal += size;
    if (classTag > 0 && classTag <= t->classCount) {
        t->sizes[classTag - 1] += size;
        t->counts[classTag - 1] += 1;
    }
    return JVMTI_ITERATION_CONTINUE;
}

// Tags every loaded class with its position + 1 in the tagging environment,
// then walks with `callback`; the JVMTI answer of the first failing call.
jint tagAndWalk(JNIEnv *jni, jvmtiHeapObjectCallback callback, bool totals) {
    jint count = 0;
    jclass *classes = nullptr;
    jvmtiError rc = tagger->GetLoadedClasses(&count, &classes);
    if (rc != JVMTI_ERROR_NONE) return rc;
    jni->EnsureLocalCapacity(count < 65536 ? count : 65536);
    for (jint k = 0; k < count && rc == JVMTI_ERROR_NONE; k++) rc = tagger->SetTag(classes[k], k + 1);
    Totals t = {0, count, nullptr, nullptr};
    if (totals) {
        t.sizes = static_cast<jlong *>(calloc(static_cast<size_t>(count) + 1, sizeof(jlong)));
        t.counts = static_cast<jlong *>(calloc(static_cast<size_t>(count) + 1, sizeof(jlong)));
        if (t.sizes == nullptr || t.counts == nullptr) rc = JVMTI_ERROR_OUT_OF_MEMORY;
    }
    if (rc == JVMTI_ERROR_NONE) rc = tagger->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, callback, &t);
    free(t.sizes);
    free(t.counts);
    for (jint k = 0; k < count; k++) jni->DeleteLocalRef(classes[k]);
    tagger->Deallocate(reinterpret_cast<unsigned char *>(classes));
    return rc;
}

jvmtiIterationControl JNICALL countOne(jlong, jlong, jlong *, void *userData) {
    ++*static_cast<jlong *>(userData);
    return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

static jint bind(JavaVM *vm, jvmtiEnv **ti) {
    if (vm->GetEnv(reinterpret_cast<void **>(ti), JVMTI_VERSION_1_0) != JNI_OK) return JNI_ERR;
    jvmtiCapabilities caps;
    memset(&caps, 0, sizeof(caps));
    caps.can_tag_objects = 1;
    return (*ti)->AddCapabilities(&caps) == JVMTI_ERROR_NONE ? JNI_OK : JNI_ERR;
}

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *, void *) {
    if (bind(vm, &walker) != JNI_OK) return JNI_ERR;
    return bind(vm, &tagger);
}

// The walk's JVMTI answer.
extern "C" JNIEXPORT jint JNICALL Java_lvbench_heap_HeapBench_emptyWalk(JNIEnv *, jclass) {
    return walker->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, nothing, nullptr);
}

// Tags every loaded class, then walks with the empty callback.
extern "C" JNIEXPORT jint JNICALL Java_lvbench_heap_HeapBench_taggedEmptyWalk(JNIEnv *jni, jclass) {
    return tagAndWalk(jni, nothing, false);
}

// Tags every loaded class, then walks adding each object to its class's totals.
extern "C" JNIEXPORT jint JNICALL Java_lvbench_heap_HeapBench_taggedCountingWalk(JNIEnv *jni, jclass) {
    return tagAndWalk(jni, addUp, true);
}

// Objects on the heap, or -1 when the walk failed.
extern "C" JNIEXPORT jlong JNICALL Java_lvbench_heap_HeapBench_countObjects(JNIEnv *, jclass) {
    jlong count = 0;
    if (walker->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, countOne, &count) != JVMTI_ERROR_NONE) return -1;
    return count;
}
