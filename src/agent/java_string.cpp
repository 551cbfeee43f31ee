// A native's report text handed to Java as one string.
#include "agent/jni_calls.h"
#include "agent/text.h"

jstring reportToJavaString(JNIEnv *jni, char *text) {
    if (text == nullptr) return nullptr;
    native2Java(text);
    jstring result = jni->NewStringUTF(text);
    if (ExceptionCheck(jni)) {
        if (result != nullptr) jni->DeleteLocalRef(result);
        result = nullptr;
    }
    return result;
}
