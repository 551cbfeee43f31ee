// State word of GetThreadState -> the text the Java half reads.
#include "threads/threads.h"

namespace {

struct StateText {
    jint bit;
    const char *text;
};

// Tested top to bottom, each set bit replacing the text chosen so far; the
// order (WAITING before its refinements) is what makes the most specific
// text win, and the texts are part of the report format.
const StateText kStateTable[] = {
    {JVMTI_THREAD_STATE_ALIVE, "ALIVE"},
    {JVMTI_THREAD_STATE_TERMINATED, "TERMINATED"},
    {JVMTI_THREAD_STATE_RUNNABLE, "RUNNABLE"},
    {JVMTI_THREAD_STATE_WAITING, "WAITING"},
    {JVMTI_THREAD_STATE_WAITING_INDEFINITELY, "WAITING INDEFINATELY"},
    {JVMTI_THREAD_STATE_WAITING_WITH_TIMEOUT, "WAITING WITH TIMEOUT"},
    {JVMTI_THREAD_STATE_SLEEPING, "SLEEPING"},
    {JVMTI_THREAD_STATE_IN_OBJECT_WAIT, "OBJECT WAIT"},
    {JVMTI_THREAD_STATE_PARKED, "PARKED"},
    {JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER, "BLOCKED ON MONITOR EVENT"},
    {JVMTI_THREAD_STATE_SUSPENDED, "SUSPENDED"},
    {JVMTI_THREAD_STATE_INTERRUPTED, "INTERRUPTED"},
    {JVMTI_THREAD_STATE_IN_NATIVE, "NATIVE"},
};

}  // namespace

const char *threadStateText(jint state) {
    const char *text = "NEW";
    for (const StateText &row : kStateTable) {
        if (state & row.bit) text = row.text;
    }
    return text;
}
