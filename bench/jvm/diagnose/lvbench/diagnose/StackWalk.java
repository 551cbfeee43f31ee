package lvbench.diagnose;

/** The benchmark agent's JVMTI stack listing (stack_walk_agent.cpp). */
final class StackWalk {
    private StackWalk() {}

    /** Every thread's stack named frame by frame; the characters of the text, or -1. */
    static native long walk(int maxFrames);
}
