package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/** The live threads and where the listing came from. */
public record ThreadReport(Source source, List<ThreadEntry> threads) {
    /** Who produced a thread listing. */
    public enum Source {
        /** The agent library's thread report (JVMTI). */
        NATIVE,
        /** The VM's own java.lang.management.ThreadMXBean. */
        THREAD_MXBEAN
    }

    @ConstructorParameters({"source", "threads"})
    public ThreadReport {
        threads = List.copyOf(threads);
    }

    public Source getSource() { return source; }
    public List<ThreadEntry> getThreads() { return threads; }
}
