package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.LiveSample;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.HeapDumpResult;
import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import java.util.List;

/**
 * The agent's management interface, registered in the platform MBeanServer
 * under {@value #OBJECT_NAME}. Every data provider of the library is reached
 * through it; all types are open types, so JConsole, VisualVM or any JMX
 * client can read them.
 *
 * Each feature answers from one source, chosen once per VM and named by its
 * *Source attribute: "EXTENSION" (the VM's vendor extension), or the
 * standard VM's own engine ("JFR", "UNIFIED_LOGGING",
 * "NATIVE_MEMORY_TRACKING", "PLATFORM_MXBEANS", "HOTSPOT_DIAGNOSTIC_MXBEAN"),
 * or "NONE".
 *
 * A feature that the VM does not offer throws UnsupportedOperationException
 * with a message such as "lock statistics are not offered by this VM"; a call
 * that the library could not answer throws IllegalStateException.
 */
public interface LumivaneMXBean {
    String OBJECT_NAME = "com.velmor.lumivane:type=Lumivane";

    /** Build date and time of the native library. */
    String getNativeLibraryVersion();

    /** Version of the agent's Java half. */
    String getAgentVersion();

    /** Process identifier the library passed at launch. */
    long getPid();

    /** The VM's name, version and vendor, as in "OpenJDK 64-Bit Server VM 17.0.9+9 (Eclipse Adoptium)". */
    String getVmDescription();

    /** The agent options text of the last launch. */
    String getOptions();

    /** Warnings about the options (unknown keys, bad values, an endpoint that could not start); empty when none. */
    List<String> getOptionWarnings();

    /** How often the library launched the Java half in this VM (a repeated attach adds one). */
    int getLaunchCount();

    boolean isTraceOffered();

    boolean isVerboseGCOffered();

    boolean isMemoryCountersOffered();

    boolean isMethodDictionaryOffered();

    /**
     * Applies options to the running agent (items as in the agent options
     * text; each replaces the item of its key) and answers the warnings about
     * them. Refused whole, nothing changed, with the reason: an
     * UnsupportedOperationException when this VM cannot do what an item asks,
     * an IllegalArgumentException when an item can take effect only at load.
     */
    List<String> configure(String options);

    /**
     * Why the thread listing comes from the VM's ThreadMXBean when an option
     * chose it, or when the library's report is available but not chosen for
     * HotSpot's escape barrier; empty otherwise.
     */
    String getThreadSourceReason();

    /** "NATIVE" or "THREAD_MXBEAN": where the next thread listing will come from. */
    String getThreadSource();

    /** Every live thread with its state and monitors. */
    ThreadReport getThreads();

    /**
     * Every live thread's stack, at most maxFrames frames each (0: all),
     * with the lock lines jstack prints; from the ThreadMXBean, without the
     * ownable synchronizers (their heap walk would lengthen the pause).
     */
    List<ThreadStack> getThreadStacks(int maxFrames);

    /**
     * Every live thread (as getThreads lists it), each one's stack of at most
     * maxFrames frames (0: all) with the lock lines jstack prints, and the
     * deadlock cycles, from one dump of the VM's threads (one pause of the
     * VM where the ThreadMXBean gives the rows; the library's report, where
     * it is the source, is read just before). Rows and stacks carry the
     * thread id where the source gives one. With synchronizers, each stack
     * also lists the ownable synchronizers (ReentrantLock and the like) the
     * thread holds, as jstack -l does: the VM finds them by walking the whole
     * heap inside the pause, which then grows with the heap.
     */
    ThreadDump getThreadDump(int maxFrames, boolean synchronizers);

    /** The stacks of the threads of the given ids that are still alive, without the ownable synchronizers. */
    List<ThreadStack> getThreadStacksOf(long[] ids, int maxFrames);

    /** The deadlock cycles among the live threads (ThreadMXBean.findDeadlockedThreads); empty when none. */
    List<Deadlock> getDeadlocks();

    /** The CPU time of the VM and of each live thread now. */
    CpuReading readThreadCpu();

    /**
     * Writes an HPROF heap dump of the live objects (a full collection
     * first) or of all objects into file, an absolute path in the VM's file
     * system; refuses a symbolic link or anything but a regular file there.
     */
    HeapDumpResult dumpHeap(String file, boolean live);

    /**
     * As dumpHeap, staged in a folder named after id (at most 64 letters,
     * digits and '-') beside the file, which the client removes should the VM
     * be killed meanwhile; a dump whose client goes away is not put in place.
     */
    HeapDumpResult dumpHeap(String file, boolean live, String id);

    /**
     * A profile of the given seconds from JDK Flight Recorder: event "cpu"
     * (execution samples every periodMillis), "alloc" (allocation samples by
     * bytes) or "lock" (contended monitor enters and parks by time); rawFile,
     * an absolute path or empty, also gets the recording itself.
     */
    Profile profile(String event, int seconds, int periodMillis, String rawFile);

    /** As profile; id (at most 64 characters) lets cancelProfile end it before its time. */
    Profile profile(String event, int seconds, int periodMillis, String rawFile, String id);

    /** Ends the running profile of that id, its recording closed; answers whether one ran. */
    boolean cancelProfile(String id);

    /** CPU time and memory sizes of the process; an unreadable figure is null. */
    ProcessFigures getProcessFigures();

    /** The VM's memory pools with their used, committed and maximum sizes (from the platform MXBeans). */
    List<MemoryPoolFigures> getMemoryPools();

    /** The VM's garbage collectors with their collection counts and times (from the platform MXBeans). */
    List<CollectorFigures> getCollectors();

    /**
     * Threads, process figures, memory pools and collectors in one answer: what
     * a live view samples every interval, for the cost of one call.
     */
    LiveSample getLiveSample();

    /**
     * {@link #getLiveSample} without the thread listing (threads null): for a
     * live view that lists the threads of a VM with many of them less often
     * than it samples the rest.
     */
    LiveSample getLiveSampleWithoutThreads();

    /** "host:port" of the agent's own metrics endpoint (agent option metrics=), or null when none runs. */
    String getMetricsEndpoint();

    /**
     * One scrape of the in-VM endpoint's figures (the standard JVM families,
     * the agent's own, the MBeans of metricsBeans), whether or not an endpoint
     * runs: in OpenMetrics when {@code openMetrics}, else in the text format
     * 0.0.4. The client's server exposes the same families through this.
     */
    String metricsText(boolean openMetrics);

    /**
     * Live objects by class from the default histogram source: classes by
     * bytes, the first {@code top} of them (all when top &lt;= 0).
     */
    ClassHistogram classHistogram(int top);

    /**
     * "AGENT_HEAP_WALK" or "VM_HEAP_INSPECTION": where a histogram comes from
     * when no source is asked for (the VM's own inspection where it offers one);
     * "NONE" where the walk is the only source and HotSpot's escape barrier
     * makes it unsafe.
     */
    String getHistogramSource();

    /** The histogram sources this VM offers. */
    List<String> getHistogramSources();

    /**
     * A class histogram from the named source ("AGENT_HEAP_WALK",
     * "VM_HEAP_INSPECTION"; null or empty: the default), of live objects
     * after a full collection or of every object on the heap, the first
     * {@code top} classes by bytes (all when top &lt;= 0).
     */
    ClassHistogram classHistogramFrom(String source, boolean live, int top);

    /**
     * The same, also where the source is refused for the risk it puts this VM
     * at: the agent's heap walk enters HotSpot's escape barrier, which can
     * crash a VM with escape analysis on (docs/hotspot-escape-barrier.md).
     */
    ClassHistogram classHistogramUnsafeOnThisVm(String source, boolean live, int top);

    /** "EXTENSION" (the VM's lock monitor), "JFR" or "NONE". */
    String getLockSource();

    /** JFR's lock events shorter than this are not recorded (agent option lockThreshold; default 0). */
    long getLockThresholdNanos();

    /** Switches the VM's lock monitor on; the statistics gather from now on. */
    void startLockMonitor();

    /** Switches the VM's lock monitor off. */
    void stopLockMonitor();

    /** The lock statistics since the lock monitor was last started. */
    LockReport lockReport();

    /**
     * The longest sampling one call may ask for: a call holds one of the
     * channel's few call threads (and, on a standard VM, a recording) for
     * that long.
     */
    int MAX_SAMPLE_SECONDS = 3600;

    /**
     * Switches the lock monitor on for the given seconds (at most {@value
     * #MAX_SAMPLE_SECONDS}), then answers its report and switches it off.
     */
    LockReport sampleLocks(int seconds);

    /** As sampleLocks, with JFR's events shorter than the threshold left out (JFR only). */
    LockReport sampleLocksAbove(int seconds, long thresholdNanos);

    /**
     * As sampleLocksAbove (a negative threshold: the agent's lockThreshold),
     * with the waiting threads' stacks, merged, when asked for (JFR only).
     */
    LockReport sampleLocksWith(int seconds, long thresholdNanos, boolean stacks);

    /** "EXTENSION", "NATIVE_MEMORY_TRACKING", "PLATFORM_MXBEANS" or "NONE". */
    String getMemoryCountersSource();

    /** The memory counters with their source, the names of the counters and a note. */
    MemoryReport getMemoryReport();

    /** The VM's native memory counters by category. */
    List<MemoryCategory> getMemoryCounters();

    /** "EXTENSION", "UNIFIED_LOGGING" or "NONE". */
    String getVerboseGCSource();

    /** The file of the running verbose GC capture, or null. */
    String getVerboseGCFile();

    /** Starts capturing the VM's verbose GC output into a file (a path in the VM's file system). */
    void startVerboseGC(String file);

    /** Ends the verbose GC capture; answers the file that was written ("" when none was open). */
    String stopVerboseGC();

    /** "EXTENSION", "HOTSPOT_DIAGNOSTIC_MXBEAN" or "NONE". */
    String getDumpOptionsSource();

    /** The VM's current dump options (HotSpot: one Flag=value line per heap dump flag). */
    String getDumpOptions();

    void setDumpOptions(String options);

    /** The extension's defaults; on HotSpot the flags' values when the agent started. */
    void resetDumpOptions();

    /** "EXTENSION" (the trace stream below), "JFR" (recordings) or "NONE". */
    String getTraceSource();

    /**
     * Starts a JFR recording ("default" or "profile" settings) that writes
     * the file (an absolute path in the VM's file system, 0600, put in place
     * whole) once the seconds are up, or when the VM exits first; answers
     * its id. Refused when the path is not a new or regular file in a fit
     * folder, or when the disk has no room for it.
     */
    long startTraceRecording(String file, int seconds, String settings);

    /**
     * "RUNNING" until the file is in place, then "DONE BYTES"; "FAILED
     * REASON" when no file was written (the disk ran low, the file could not
     * be put in place); "DONE" for a recording this agent no longer knows.
     */
    String traceRecordingState(long id);

    /** Starts the VM's trace subscription (once per process; later calls do nothing). */
    void startTrace();

    /** Asks the VM to hand over the trace data it holds. */
    void flushTrace();

    /** The VM's trace metadata block. */
    byte[] traceMetadata();

    /** Queued trace records ("LVTB"/"LVDB"), about maxBytes of them; empty when none. */
    byte[] drainTrace(int maxBytes);

    /**
     * "VM_EXTENSION" or "JVMTI": where method names come from (the VM's
     * name-resolution extension where it has one; elsewhere the pointers are
     * jmethodIDs named with standard JVMTI).
     */
    String getMethodDictionarySource();

    /** The VM method pointers of every method of every loaded class. */
    long[] runningMethodPointers();

    /** Names for VM method pointers, one answer per pointer. */
    List<MethodName> resolveMethods(long[] pointers);
}
