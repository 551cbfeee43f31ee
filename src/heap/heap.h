// Heap and class data: the class histogram (one tagged heap walk) and the
// method dictionary (VM method pointers to names).
#ifndef LUMIVANE_HEAP_H
#define LUMIVANE_HEAP_H

#include <jni.h>
#include <jvmti.h>

// ---------------------------------------------------------------------------
// Loaded classes, as both the histogram and the method pointer list take them.

// Local references a call makes while the GetLoadedClasses references are
// live, besides them: its answer string; the rest keeps the 16 that JNI
// grants every native.
#define LV_LOADED_CLASS_REF_MARGIN 16

// ---------------------------------------------------------------------------
// Class histogram.

// Working tables of one histogram call. Each call owns its own set; the walk
// reaches it only through the callback's user data, so nothing is shared
// between calls. Class k of the call's GetLoadedClasses array carries the tag
// k + 1; tag 0 (and any tag outside 1..classCount) belongs to no line.
struct HistogramTables {
    jint classCount;
    jlong heapTotal;     // bytes of every object met, in 64 bits
    jlong *classSizes;   // classCount entries
    jlong *classCounts;  // classCount entries
};

// The jvmtiHeapObjectCallback of the walk; userData is a HistogramTables*.
jvmtiIterationControl JNICALL updateClassTotals(jlong classTag, jlong size, jlong *tagPtr, void *userData);

// Line formats of the report.
#define LV_HEAP_TOTAL_FORMAT "heapused,%lld\n"
#define LV_CLASS_LINE_FORMAT "@@chd@@,%s,%lld,%lld\n"

// ---------------------------------------------------------------------------
// Method dictionary.

// One record filled by GetMethodAndClassNames per requested method.
struct MethodNameRecord {
    char *firstName;   // inside the name buffer
    char *secondName;  // inside the name buffer
    jint resultCode;   // 0: both names set
    jint padding;
};
static_assert(sizeof(MethodNameRecord) == 24, "name records are 24 bytes each");

// Pointer list of getAllRunningClassPointers: first capacity per class and
// growth step.
#define LV_POINTERS_PER_CLASS 10
#define LV_POINTER_LIST_STEP 500
// Room for one "%p," entry of the pointer text.
#define LV_POINTER_TEXT_ENTRY 31

// JVMTI method dictionary (a VM without the name-resolution extension): the
// identifier list starts at this many entries per class and grows by the
// pointer list's step.
#define LV_METHOD_IDS_PER_CLASS LV_POINTERS_PER_CLASS

// ---------------------------------------------------------------------------
// JNI exports (declared here for the tests).
extern "C" {
JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_classhistogram_ClassHistogramProvider_getClassHistogram(
    JNIEnv *jni, jclass unused);

JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_isSupported(
    JNIEnv *jni, jclass unused);

JNIEXPORT void JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getMethodAndClassNames(
    JNIEnv *jni, jclass unused, jlongArray methodPointers, jintArray resultCodes, jintArray firstOffsets,
    jintArray secondOffsets, jint count, jbyteArray nameBuffer);

JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_MethodDictionaryDataProvider_getAllRunningClassPointers(
    JNIEnv *jni, jclass unused);

JNIEXPORT jlongArray JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_JvmtiMethodDataProvider_getLoadedMethodIds(
    JNIEnv *jni, jclass unused);

JNIEXPORT void JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_methoddictionary_JvmtiMethodDataProvider_getMethodNames(
    JNIEnv *jni, jclass unused, jlongArray methodIds, jintArray resultCodes, jintArray methodOffsets,
    jintArray classOffsets, jint count, jbyteArray nameBuffer);

JNIEXPORT jlong JNICALL Java_com_velmor_java_diagnostics_lumivane_agent_test_TestLumivaneAgent_getMethodID(
    JNIEnv *jni, jclass declaringClass, jstring name, jstring signature);
}

#endif
