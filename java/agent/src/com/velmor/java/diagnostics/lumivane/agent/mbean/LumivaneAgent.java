package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.LiveSample;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadDump;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadStack;
import com.velmor.java.diagnostics.lumivane.agent.api.CpuReading;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadCpu;
import com.velmor.java.diagnostics.lumivane.agent.api.Deadlock;
import com.velmor.java.diagnostics.lumivane.agent.api.HeapDumpResult;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadMXBeanSource;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadStacks;
import com.velmor.java.diagnostics.lumivane.agent.engines.HeapDumps;
import com.velmor.java.diagnostics.lumivane.agent.engines.ThreadCpuClocks;
import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.engines.Profiles;
import com.velmor.java.diagnostics.lumivane.agent.api.LockReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryCategory;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryReport;
import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.channel.ChannelServer;
import com.velmor.java.diagnostics.lumivane.agent.engines.EscapeBarrierRisk;
import com.velmor.java.diagnostics.lumivane.agent.engines.JfrTraceRecorder;
import com.velmor.java.diagnostics.lumivane.agent.engines.PlatformFigures;
import com.velmor.java.diagnostics.lumivane.agent.engines.TraceRecorder;
import com.velmor.java.diagnostics.lumivane.agent.metrics.MetricsEndpoint;
import com.velmor.java.diagnostics.lumivane.agent.metrics.MetricsServer;
import com.velmor.java.diagnostics.lumivane.agent.wire.HttpEndpoint;
import java.lang.management.ThreadInfo;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The MXBean: one per VM, kept across repeated launches. A new launch only
 * replaces the options; what the agent has learnt about the VM (that the
 * library's thread report is unavailable, the open verbose GC capture) stays.
 */
public final class LumivaneAgent implements LumivaneMXBean {
    /** Version of the Java half. */
    public static final String VERSION = "1.0";

    private final long pid;
    private volatile AgentOptions options;
    private volatile int launches;
    private final Threads threads;
    /** Made at its first use: finding the VM's heap inspection makes the platform MBeanServer, which a launch does not wait for. */
    private volatile Heap heap;
    private final Object heapLock = new Object();
    private final ProcessStats process = ProcessStats.ofLibrary();
    private final Locks locks = Locks.ofLibrary();
    private final MemoryCounters counters = MemoryCounters.ofLibrary();
    private final VerboseGC verboseGC = VerboseGC.ofLibrary();
    private final DumpOptions dumpOptions = DumpOptions.ofLibrary();
    private volatile TraceStream trace;
    private final ScrapeFigures scrape = new ScrapeFigures(process, counters, locks::running);
    private volatile String metricsWarning;
    private Outcome<TraceRecorder> recorder;
    private volatile ChannelServer channel;
    private volatile boolean traceStarted;
    private volatile String launchRefusal;
    private boolean nativeChecked;

    LumivaneAgent(long pid, AgentOptions options) {
        this.pid = pid;
        this.launches = 1;
        this.threads = Threads.ofLibrary(LVLaunchMBean::say);
        this.options = options;
        this.trace = TraceStream.ofLibrary(options.traceBufferBytes(), options.traceBufferLength());
        locks.threshold(options.lockThresholdNanos());
        startMetrics(options);
    }

    /**
     * Starts the metrics endpoint that the options ask for. Options without
     * one leave a running endpoint alone: a later attach must not end what a
     * fleet's Prometheus scrapes.
     */
    private String startMetrics(AgentOptions o) {
        if (o.beans() != null) scrape.beans(o.beans());
        if (o.metrics() == null) return null;
        MetricsEndpoint.Started s = MetricsEndpoint.start(o.metrics(), scrape::text);
        metricsWarning = s.warning();
        return s.moved();
    }

    /**
     * The options as they can work here. A launch cannot be refused, and the
     * library's natives cannot be called while it launches, so a thread source
     * of the launch that this VM cannot give is found at the first use and
     * becomes the automatic one, with a warning that says so. Where the
     * native report would enter HotSpot's escape barrier, the library is not
     * even asked unless the options insist.
     */
    private synchronized AgentOptions checked() {
        AgentOptions o = options;
        if (nativeChecked || o.threadSource() != Threads.Mode.NATIVE) return o;
        nativeChecked = true;
        // The library's capabilities first: where it cannot give the report at all, the barrier is beside the point.
        String barrier = threads.nativeUnavailable() ? null : nativeBarrierRefusal(o);
        if (barrier == null && nativeWorks()) return o;
        launchRefusal = (barrier != null ? barrier : "threads=native is refused: " + NATIVE_UNAVAILABLE + " " + WHY_UNAVAILABLE)
                        + "; threads=auto instead";
        options = AgentOptions.parse(AgentOptions.merge(o.text(), "threads=auto"));
        return options;
    }

    /** A repeated launch: the new options apply from now on. */
    synchronized void relaunched(AgentOptions newOptions) {
        options = newOptions;
        nativeChecked = false;
        launchRefusal = null;
        launches++;
        trace = TraceStream.ofLibrary(newOptions.traceBufferBytes(), newOptions.traceBufferLength());
        locks.threshold(newOptions.lockThresholdNanos());
        if (!traceStarted) trace = TraceStream.ofLibrary(newOptions.traceBufferBytes(), newOptions.traceBufferLength());
        startMetrics(newOptions);
    }

    AgentOptions options() { return options; }

    /**
     * Options for the running agent: each item given replaces the one of the
     * same key, the others stay. Refused as a whole (nothing changes) when an
     * item cannot take effect now: UnsupportedOperationException when this VM
     * cannot do it, IllegalArgumentException when it can only be given at the
     * agent's load or before the first trace.
     */
    @Override public synchronized List<String> configure(String text) {
        AgentOptions asked = AgentOptions.parse(text);
        AgentOptions now = checked();
        List<String> keys = asked.keys();
        if (keys.contains("countDroppedBuffers") && asked.countDroppedBuffers() != now.countDroppedBuffers()) {
            throw new IllegalArgumentException("countDroppedBuffers is read by the library only when it is loaded:"
                                               + " give it when the VM starts, or to the command that loads the agent");
        }
        boolean traceBudget = keys.contains("traceBufferBytes") || keys.contains("traceBufferLength");
        if (traceBudget && traceStarted && (asked.traceBufferBytes() != now.traceBufferBytes()
                                            || asked.traceBufferLength() != now.traceBufferLength())) {
            throw new IllegalArgumentException("the trace buffers of this VM are made already (a trace was started):"
                                               + " traceBufferBytes and traceBufferLength can change only before that");
        }
        AgentOptions merged = AgentOptions.parse(AgentOptions.merge(now.text(), text));
        boolean nativeAsked = keys.contains("threads") && asked.threadSource() == Threads.Mode.NATIVE;
        if ((nativeAsked || keys.contains(EscapeBarrierRisk.AGENT_OPTION)) && !threads.nativeUnavailable()) {
            String barrier = nativeBarrierRefusal(merged);
            if (barrier != null) throw new UnsupportedOperationException(barrier);
        }
        if (nativeAsked && !nativeWorks()) {
            throw new UnsupportedOperationException("threads=native is refused: " + NATIVE_UNAVAILABLE + " " + WHY_UNAVAILABLE);
        }
        options = merged;
        nativeChecked = merged.threadSource() == Threads.Mode.NATIVE;
        launchRefusal = null;
        LVLaunchMBean.verbose(merged.verbose());
        if (traceBudget && !traceStarted) trace = TraceStream.ofLibrary(merged.traceBufferBytes(), merged.traceBufferLength());
        String moved = startMetrics(asked);
        List<String> w = new ArrayList<>(asked.warnings());
        String m = metricsWarning;
        if (asked.metrics() != null && m != null) w.add(m);
        // A change of port is said in the answer, never silently.
        if (moved != null) w.add(moved);
        return w;
    }

    /** Whether the library gives its thread report here: asked once, as threads=native would. */
    private boolean nativeWorks() {
        return !threads.nativeUnavailable() && threads.report(Threads.Mode.NATIVE, false).isOk();
    }

    /**
     * Why options asking for the native report cannot have it here for the
     * escape barrier's risk (null: they can, or they do not ask for it).
     */
    private String nativeBarrierRefusal(AgentOptions o) {
        String risk = threads.nativeRisk();
        if (o.threadSource() != Threads.Mode.NATIVE || risk == null || o.unsafeOnThisVm()) return null;
        return EscapeBarrierRisk.refusal("threads=native", risk,
                                         "threads=auto gives the same fields from the VM's ThreadMXBean, which never enters it",
                                         "give threads=native," + EscapeBarrierRisk.AGENT_OPTION);
    }

    /**
     * Why the thread listing comes from the ThreadMXBean: the option, or the
     * escape barrier's risk; "" when it comes from the library or the library
     * cannot give it here (the client then says so).
     */
    @Override public String getThreadSourceReason() {
        AgentOptions o = checked();
        if (o.threadSource() == Threads.Mode.JMX) return "agent option threads=jmx";
        String risk = threads.nativeRisk();
        if (o.threadSource() != Threads.Mode.AUTO || risk == null || threads.nativeUnavailable()) return "";
        return "the native thread report is available but not chosen: " + risk;
    }

    static final String NATIVE_UNAVAILABLE = "the native thread report is not available in this VM";
    static final String WHY_UNAVAILABLE = "(an agent attached to a running HotSpot VM gets no monitor capabilities;"
                                          + " one named with -agentpath on the VM's command line does)";

    /** The agent's private channel, once open: its thread is left out of the thread listing. */
    void channelOpened(ChannelServer c) { channel = c; }

    /** Whether the channel is open (a later launch retries one that could not open). */
    boolean hasChannel() { return channel != null; }

    @Override public String getNativeLibraryVersion() { return Lumivane.getNativeLibraryVersion(); }

    @Override public String getAgentVersion() { return VERSION; }

    @Override public long getPid() { return pid; }

    @Override public String getVmDescription() {
        return System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version")
               + " (" + System.getProperty("java.vm.vendor") + ")";
    }

    @Override public String getOptions() { return options.shownText(); }

    @Override public List<String> getOptionWarnings() {
        List<String> w = new ArrayList<>(checked().warnings());
        String r = launchRefusal;
        if (r != null) w.add(r);
        String m = metricsWarning;
        if (m != null) w.add(m);
        return w;
    }

    @Override public int getLaunchCount() { return launches; }

    @Override public boolean isTraceOffered() { return trace.offered(); }

    @Override public boolean isVerboseGCOffered() { return verboseGC.offered(); }

    @Override public boolean isMemoryCountersOffered() { return counters.offered(); }

    @Override public boolean isMethodDictionaryOffered() { return MethodDictionary.offered(); }

    @Override public String getThreadSource() { return threads.nextSource(checked().threadSource()).name(); }

    @Override public ThreadReport getThreads() {
        AgentOptions o = checked();
        return withoutAgentThreads(threads.report(o.threadSource(), o.contendedMonitors()).orThrow());
    }

    /**
     * The report without the agent's own threads: the agent is not part of
     * the application it reports on. They are the channel's and its calls'
     * (among them the one asking for this report), the MXBean registration of
     * a client's load while it runs, the metrics endpoint's and its workers,
     * and those of the standard-VM engines: every thread the agent starts is
     * named "Lumivane ...".
     */
    private ThreadReport withoutAgentThreads(ThreadReport r) {
        if (channel == null) return r;
        List<ThreadEntry> kept = new ArrayList<>(r.threads().size());
        for (ThreadEntry e : r.threads()) {
            if (!isAgentThread(e.name())) kept.add(e);
        }
        return kept.size() == r.threads().size() ? r : new ThreadReport(r.source(), kept);
    }

    static boolean isAgentThread(String name) {
        return AGENT_THREADS.contains(name) || name.startsWith(AGENT_THREAD_PREFIX);
    }

    private static final String AGENT_THREAD_PREFIX = "Lumivane ";

    @Override public List<ThreadStack> getThreadStacks(int maxFrames) {
        if (maxFrames < 0) throw new IllegalArgumentException("a negative number of frames: " + maxFrames);
        return withoutAgentStacks(ThreadStacks.stacks(maxFrames));
    }

    @Override public ThreadDump getThreadDump(int maxFrames, boolean synchronizers) {
        if (maxFrames < 0) throw new IllegalArgumentException("a negative number of frames: " + maxFrames);
        AgentOptions o = checked();
        // Where the ThreadMXBean gives the rows, they and the stacks come from the one dump; the library's rows
        // carry no id, and the client pairs them with the stacks of the dump taken just after by name.
        ThreadInfo[][] taken = {null};
        ThreadReport rows = threads.report(o.threadSource(), o.contendedMonitors(),
                                           () -> ThreadMXBeanSource.threads(o.contendedMonitors(),
                                                                            taken[0] = ThreadStacks.dumpAll(synchronizers))).orThrow();
        ThreadInfo[] infos = taken[0] != null ? taken[0] : ThreadStacks.dumpAll(synchronizers);
        return ThreadStacks.dump(withoutAgentThreads(rows), infos, maxFrames, synchronizers,
                                 channel == null ? name -> false : LumivaneAgent::isAgentThread);
    }

    @Override public List<ThreadStack> getThreadStacksOf(long[] ids, int maxFrames) {
        if (maxFrames < 0) throw new IllegalArgumentException("a negative number of frames: " + maxFrames);
        return ThreadStacks.stacksOf(ids, maxFrames);
    }

    private List<ThreadStack> withoutAgentStacks(List<ThreadStack> all) {
        if (channel == null) return all;
        List<ThreadStack> kept = new ArrayList<>(all.size());
        for (ThreadStack s : all) {
            if (!isAgentThread(s.name())) kept.add(s);
        }
        return kept;
    }

    @Override public List<Deadlock> getDeadlocks() { return ThreadStacks.deadlocks(); }

    @Override public CpuReading readThreadCpu() {
        CpuReading r = ThreadCpuClocks.now();
        if (channel == null) return r;
        List<ThreadCpu> kept = new ArrayList<>(r.threads().size());
        for (ThreadCpu c : r.threads()) {
            if (!isAgentThread(c.name())) kept.add(c);
        }
        return new CpuReading(r.nanoTime(), r.processCpuNanos(), r.processors(), kept);
    }

    @Override public HeapDumpResult dumpHeap(String file, boolean live) { return HeapDumps.dump(file, live); }

    @Override public HeapDumpResult dumpHeap(String file, boolean live, String id) {
        return HeapDumps.dump(file, live, id, ChannelServer::callerGone);
    }

    @Override public Profile profile(String event, int seconds, int periodMillis, String rawFile) {
        return profile(event, seconds, periodMillis, rawFile, "");
    }

    @Override public Profile profile(String event, int seconds, int periodMillis, String rawFile, String id) {
        return Profiles.profile(event, seconds, periodMillis, rawFile, id, LumivaneAgent::isAgentThread);
    }

    @Override public boolean cancelProfile(String id) { return Profiles.cancel(id); }

    private static final Set<String> AGENT_THREADS = Set.of(ChannelServer.THREAD_NAME, ChannelServer.CALL_THREAD_NAME,
                                                             LVLaunchMBean.REGISTRATION_THREAD_NAME, MetricsServer.THREAD_NAME,
                                                             HttpEndpoint.workerName(MetricsServer.THREAD_NAME));

    private Heap heap() {
        Heap h = heap;
        if (h != null) return h;
        synchronized (heapLock) {
            if (heap == null) heap = Heap.ofLibrary();
            return heap;
        }
    }

    @Override public ProcessFigures getProcessFigures() { return process.figures(); }

    @Override public List<MemoryPoolFigures> getMemoryPools() { return PlatformFigures.memoryPools(); }

    @Override public List<CollectorFigures> getCollectors() { return PlatformFigures.collectors(); }

    @Override public LiveSample getLiveSample() { return liveSample(true); }

    @Override public LiveSample getLiveSampleWithoutThreads() { return liveSample(false); }

    private LiveSample liveSample(boolean withThreads) {
        List<String> problems = new ArrayList<>();
        ThreadReport t = null;
        try {
            if (withThreads) t = getThreads();
        } catch (RuntimeException e) {
            problems.add("threads: " + e.getMessage());
        }
        ProcessFigures p = null;
        try {
            p = getProcessFigures();
        } catch (RuntimeException e) {
            problems.add("process figures: " + e.getMessage());
        }
        return new LiveSample(t, p, PlatformFigures.memoryPools(), PlatformFigures.collectors(), problems);
    }

    @Override public String getMetricsEndpoint() { return MetricsEndpoint.address(); }

    @Override public String metricsText(boolean openMetrics) { return scrape.text(openMetrics); }

    @Override public ClassHistogram classHistogram(int top) { return heap().histogram(top).orThrow(); }

    @Override public String getHistogramSource() {
        ClassHistogram.Source s = heap().defaultSource();
        return s == null ? Source.NONE.name() : s.name();
    }

    @Override public List<String> getHistogramSources() {
        return heap().sources().stream().map(Enum::name).toList();
    }

    @Override public ClassHistogram classHistogramFrom(String source, boolean live, int top) {
        return heap().histogram(histogramSource(source), live, top, checked().unsafeOnThisVm()).orThrow();
    }

    @Override public ClassHistogram classHistogramUnsafeOnThisVm(String source, boolean live, int top) {
        return heap().histogram(histogramSource(source), live, top, true).orThrow();
    }

    private ClassHistogram.Source histogramSource(String source) {
        ClassHistogram.Source s = null;
        if (source != null && !source.isEmpty()) {
            try {
                s = ClassHistogram.Source.valueOf(source);
            } catch (IllegalArgumentException e) {
                throw new IllegalArgumentException("no histogram source " + source + "; this VM offers "
                                                   + getHistogramSources());
            }
        }
        return s;
    }

    private static void checkSamplingTime(int seconds) {
        if (seconds < 0) throw new IllegalArgumentException("negative sampling time");
        if (seconds > MAX_SAMPLE_SECONDS) {
            throw new IllegalArgumentException("a sampling time of " + seconds + " s; at most " + MAX_SAMPLE_SECONDS
                                               + " s are taken");
        }
    }

        @Override public String getLockSource() { return locks.source().name(); }

    @Override public long getLockThresholdNanos() { return locks.threshold(); }

    @Override public void startLockMonitor() { locks.start().orThrow(); }

    @Override public void stopLockMonitor() { locks.stop().orThrow(); }

    @Override public LockReport lockReport() { return locks.report().orThrow(); }

    @Override public LockReport sampleLocks(int seconds) {
        checkSamplingTime(seconds);
        return locks.sample(seconds * 1000L).orThrow();
    }

    @Override public LockReport sampleLocksAbove(int seconds, long thresholdNanos) {
        checkSamplingTime(seconds);
        if (thresholdNanos < 0) throw new IllegalArgumentException("negative threshold");
        return locks.sample(seconds * 1000L, thresholdNanos).orThrow();
    }

    @Override public LockReport sampleLocksWith(int seconds, long thresholdNanos, boolean stacks) {
        if (seconds < 0) throw new IllegalArgumentException("negative sampling time");
        return locks.sample(seconds * 1000L, thresholdNanos < 0 ? locks.threshold() : thresholdNanos, stacks).orThrow();
    }

    @Override public String getMemoryCountersSource() { return counters.source().name(); }

    @Override public MemoryReport getMemoryReport() { return counters.report().orThrow(); }

    @Override public List<MemoryCategory> getMemoryCounters() { return counters.categories().orThrow(); }

    @Override public String getVerboseGCSource() { return verboseGC.source().name(); }

    @Override public String getVerboseGCFile() { return verboseGC.file(); }

    @Override public void startVerboseGC(String file) { verboseGC.start(file).orThrow(); }

    @Override public String stopVerboseGC() { return verboseGC.stop().orThrow(); }

    @Override public String getDumpOptionsSource() { return dumpOptions.source().name(); }

    @Override public String getDumpOptions() { return dumpOptions.query().orThrow(); }

    @Override public void setDumpOptions(String text) { dumpOptions.set(text).orThrow(); }

    @Override public void resetDumpOptions() { dumpOptions.reset().orThrow(); }

    @Override public synchronized String getTraceSource() {
        if (trace.offered()) return Source.EXTENSION.name();
        return recorder().isOk() ? Source.JFR.name() : Source.NONE.name();
    }

    private synchronized Outcome<TraceRecorder> recorder() {
        if (recorder == null) recorder = JfrTraceRecorder.ofPlatform();
        return recorder;
    }

    @Override public long startTraceRecording(String file, int seconds, String settings) {
        if (trace.offered()) {
            throw new UnsupportedOperationException("this VM offers its trace stream: use startTrace and drainTrace");
        }
        return recorder().orThrow().start(file, seconds, settings).orThrow();
    }

    @Override public String traceRecordingState(long id) { return recorder().orThrow().state(id); }

    @Override public void startTrace() {
        traceStarted = true;
        trace.start().orThrow();
    }

    @Override public void flushTrace() { trace.flush().orThrow(); }

    @Override public byte[] traceMetadata() { return trace.metadata().orThrow(); }

    @Override public byte[] drainTrace(int maxBytes) { return trace.drain(maxBytes).orThrow(); }

    @Override public String getMethodDictionarySource() { return MethodDictionary.source().name(); }

    @Override public long[] runningMethodPointers() { return MethodDictionary.runningMethodPointers().orThrow(); }

    @Override public List<MethodName> resolveMethods(long[] pointers) {
        return MethodDictionary.resolve(pointers == null ? new long[0] : pointers).orThrow();
    }
}
