// Creation and release of the trace pool's buffers. Memory comes straight
// from JVMTI Allocate on the environment given: the pool lives for the whole
// run, so it is not tied to any native call's clean-up.
#include "trace/trace.h"

#include "agent/globals.h"
#include "agent/log.h"

TraceBuffer *allocateTraceBuffer(jvmtiEnv *env, jlong size) {
    unsigned char *record = nullptr;
    jvmtiError rc = env->Allocate(static_cast<jlong>(sizeof(TraceBuffer)), &record);
    if (rc != JVMTI_ERROR_NONE || record == nullptr) {
        lv_log("allocateTraceBuffer: unable to allocate %ld bytes for trace buffer wrapper (rc=%d).",
               static_cast<long>(sizeof(TraceBuffer)), static_cast<int>(rc));
        return nullptr;
    }
    TraceBuffer *buffer = reinterpret_cast<TraceBuffer *>(record);
    buffer->size = 0;
    buffer->data = nullptr;
    buffer->next = nullptr;
    rc = env->Allocate(size, &buffer->data);
    if (rc == JVMTI_ERROR_NONE && buffer->data != nullptr) {
        buffer->size = size;
        return buffer;
    }
    lv_log("allocateTraceBuffer unable to allocate %lld bytes for trace buffer (rc=%d).", static_cast<long long>(size),
           static_cast<int>(rc));
    if (env->Deallocate(record) != JVMTI_ERROR_NONE) {
        lv_log("allocateTraceBuffer unable to deallocate memory.");
    }
    return nullptr;
}

TraceBuffer *allocateTraceBuffers(jvmtiEnv *env, jlong totalBytes, jint bufferLength) {
    jlong wrappedBufferLength = static_cast<jlong>(bufferLength) + kTraceRecordHeader;
    if (wrappedBufferLength <= 0) {
        // A record needs room for its header; no buffer can hold one.
        lv_log("allocateTraceBuffers refused a trace buffer length of %d bytes.", static_cast<int>(bufferLength));
        return nullptr;
    }
    jlong wanted = totalBytes / wrappedBufferLength;
    // The count is held in a jint: a budget beyond that many buffers is capped.
    jint count = wanted > 0x7fffffff ? 0x7fffffff : static_cast<jint>(wanted);
    if (count <= 0) count = 1;
    TraceBuffer *chain = nullptr;
    for (jint i = 0; i < count; ++i) {
        TraceBuffer *buffer = allocateTraceBuffer(env, wrappedBufferLength);
        if (buffer == nullptr) continue;
        buffer->next = chain;
        chain = buffer;
    }
    return chain;
}

void freeTraceBuffer(jvmtiEnv *env, TraceBuffer *buffer) {
    if (buffer == nullptr) return;
    if (env->Deallocate(buffer->data) != JVMTI_ERROR_NONE) {
        lv_log("freeTraceBuffer unable to deallocate memory for trace buffer.");
    } else {
        buffer->data = nullptr;
        buffer->size = 0;
    }
    if (env->Deallocate(reinterpret_cast<unsigned char *>(buffer)) != JVMTI_ERROR_NONE) {
        lv_log("freeTraceBuffer error deallocating memory.");
    }
}
