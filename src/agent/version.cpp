// The library's version: its build date and time, "Mmm dd yyyy hh:mm:ss".
#include <jni.h>

extern "C" JNIEXPORT jstring JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_mbean_Lumivane_getNativeLibraryVersion(JNIEnv *jni, jclass) {
    static const char kVersion[] = __DATE__ " " __TIME__;
    static_assert(sizeof(kVersion) == 21, "the version text has 20 characters");
    return jni->NewStringUTF(kVersion);
}
