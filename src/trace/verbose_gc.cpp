// Verbose GC capture: the VM's verbose GC output appended to a file that the
// Java half names, for as long as the subscription is open.
#include "trace/trace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/globals.h"
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "agent/vm_extensions.h"

std::atomic<FILE *> vgcFile{nullptr};
void *vgcsubscriptionID = nullptr;

namespace {
// Deliveries between reading vgcFile and finishing their write. The VM may
// go on delivering after a refused deregistration, so the stream is closed
// only once no delivery still holds it.
std::atomic<int> vgcWriters{0};

// Detaches the open stream, waits for the deliveries still writing to it,
// and closes it.
void closeCaptureFile() {
    FILE *file = vgcFile.exchange(nullptr);
    if (file == nullptr) return;
    while (vgcWriters.load() != 0) sched_yield();
    fclose(file);
}

// Why a path is not opened: what is there when it is not a regular file.
const char *notARegularFile(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISLNK(mode)) return "a symbolic link, not followed";
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
}

// Opens the capture file inside the user's VM, at a path from outside: a new
// file is created 0600 (it holds the VM's data, whatever the umask), a
// regular file is emptied, and nothing else is opened or changed: no
// symbolic link is followed (a planted one would point the VM's writes
// elsewhere), no FIFO can hang the caller, no device is written. Returns the
// stream, or null with *refusal naming what is at the path (null when the
// open itself failed).
FILE *openCaptureFile(const char *path, const char **refusal) {
    *refusal = nullptr;
    struct stat st;
    if (lstat(path, &st) == 0 && (*refusal = notARegularFile(st.st_mode)) != nullptr) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        // Something else took the path since: say what, when it can be seen.
        if (lstat(path, &st) == 0) *refusal = notARegularFile(st.st_mode);
        return nullptr;
    }
    FILE *file = nullptr;
    int flags = 0;
    if (fstat(fd, &st) != 0) goto fail;
    if ((*refusal = notARegularFile(st.st_mode)) != nullptr) goto fail;
    // Emptied only now that it is known to be a regular file.
    if (ftruncate(fd, 0) != 0) goto fail;
    flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) goto fail;
    file = fdopen(fd, "w");
    if (file != nullptr) return file;
fail:
    close(fd);
    return nullptr;
}

// Held by the one registration in progress, so two concurrent registrations
// cannot both find no capture open and both open one.
std::atomic<int> registering{0};
}  // namespace

jvmtiError JNICALL verboseGCSubscriber(jvmtiEnv *, void *buffer, jlong length, void *) {
    vgcWriters.fetch_add(1);
    FILE *file = vgcFile.load();
    // One item per delivery: stdio's stream lock keeps each delivery whole.
    if (file != nullptr && length > 0) fwrite(buffer, static_cast<size_t>(length), 1, file);
    vgcWriters.fetch_sub(1);
    return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL verboseGCAlarm(void *, void *, void *) { return JVMTI_ERROR_NONE; }

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_isVerboseGCSubscribtionAvailable(
    JNIEnv *, jobject) {
    return verboseGCsubscribe != nullptr ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_registerVerboseGCSubscriber(
    JNIEnv *jni, jobject, jstring fileName) {
    jboolean result = JNI_FALSE;
    const char *utf = nullptr;
    char *path = nullptr;
    FILE *file = nullptr;
    const char *refusal = nullptr;
    jvmtiError rc = JVMTI_ERROR_NONE;
    int idle = 0;
    bool claimed = false;

    if (verboseGCsubscribe == nullptr) return JNI_FALSE;
    claimed = registering.compare_exchange_strong(idle, 1);
    if (!claimed || vgcFile.load() != nullptr || vgcsubscriptionID != nullptr) goto cleanup;
    if (fileName == nullptr) {
        lv_log("null file name for registerVerboseGCSubscriber");
        goto cleanup;
    }
    utf = jni->GetStringUTFChars(fileName, nullptr);
    if (utf == nullptr) goto cleanup;
    path = dupJavaStr(utf);
    if (path == nullptr) goto cleanup;

    // Close-on-exec: a child process must not inherit the capture file.
    file = openCaptureFile(path, &refusal);
    if (file == nullptr) {
        if (refusal != nullptr)
            lv_log("Error opening a file for writing verbose gc. %s (%s)", path, refusal);
        else
            lv_log("Error opening a file for writing verbose gc. %s", path);
        goto cleanup;
    }
    vgcFile.store(file);
    rc = verboseGCsubscribe(pti, "Lumivane verbose GC subscriber", verboseGCSubscriber, verboseGCAlarm, nullptr,
                            &vgcsubscriptionID);
    if (rc != JVMTI_ERROR_NONE) {
        lv_log("verboseGCsubscribe failed: %i", static_cast<int>(rc));
        closeCaptureFile();
        vgcsubscriptionID = nullptr;
        goto cleanup;
    }
    lv_log("writing verbose gc data to %s", path);
    result = JNI_TRUE;

cleanup:
    if (utf != nullptr) jni->ReleaseStringUTFChars(fileName, utf);
    lv_dealloc(&path);
    if (claimed) registering.store(0);
    return result;
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_velmor_java_diagnostics_lumivane_agent_dataproviders_TraceDataProvider_deregisterVerboseGCSubscriber(JNIEnv *,
                                                                                                              jobject) {
    if (verboseGCsubscribe == nullptr || verboseGCunsubscribe == nullptr) return JNI_FALSE;
    jvmtiError rc = verboseGCunsubscribe(pti, vgcsubscriptionID, nullptr);
    vgcsubscriptionID = nullptr;
    // Closed only after the VM has answered: no delivery starts writing to
    // the stream after this, and those still writing are waited for.
    closeCaptureFile();
    if (rc == JVMTI_ERROR_NONE || rc == JVMTI_ERROR_NOT_AVAILABLE) return JNI_TRUE;
    lv_log("verboseGCunsubscribe failed: %i", static_cast<int>(rc));
    return JNI_FALSE;
}
