package com.velmor.java.diagnostics.lumivane.client.attach;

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
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.util.List;

/**
 * The agent's MXBean as the client calls it: each method one request over the
 * agent's channel, named by the method. A class of its own rather than a
 * java.lang.reflect.Proxy, whose class the JDK generates anew in every client
 * run (about 20 ms of a 150 ms command); the compiler keeps it complete, and
 * the channel's tests call every method through it.
 */
final class AgentStub implements LumivaneMXBean {
    private final AgentChannel channel;

    AgentStub(AgentChannel channel) { this.channel = channel; }

    @Override public String toString() { return channel.toString(); }

    @Override public String getNativeLibraryVersion() { return channel.call("getNativeLibraryVersion"); }

    @Override public String getAgentVersion() { return channel.call("getAgentVersion"); }

    @Override public long getPid() { return channel.call("getPid"); }

    @Override public String getVmDescription() { return channel.call("getVmDescription"); }

    @Override public String getOptions() { return channel.call("getOptions"); }

    @Override public List<String> getOptionWarnings() { return channel.call("getOptionWarnings"); }

    @Override public int getLaunchCount() { return channel.call("getLaunchCount"); }

    @Override public boolean isTraceOffered() { return channel.call("isTraceOffered"); }

    @Override public boolean isVerboseGCOffered() { return channel.call("isVerboseGCOffered"); }

    @Override public boolean isMemoryCountersOffered() { return channel.call("isMemoryCountersOffered"); }

    @Override public boolean isMethodDictionaryOffered() { return channel.call("isMethodDictionaryOffered"); }

    @Override public List<String> configure(String options) { return channel.call("configure", options); }

    @Override public String getThreadSourceReason() { return channel.call("getThreadSourceReason"); }

    @Override public String getThreadSource() { return channel.call("getThreadSource"); }

    @Override public ThreadReport getThreads() { return channel.call("getThreads"); }

    @Override public List<ThreadStack> getThreadStacks(int maxFrames) { return channel.call("getThreadStacks", maxFrames); }

    @Override public ThreadDump getThreadDump(int maxFrames, boolean synchronizers) {
        return channel.call("getThreadDump", maxFrames, synchronizers);
    }

    @Override public List<ThreadStack> getThreadStacksOf(long[] ids, int maxFrames) { return channel.call("getThreadStacksOf", ids, maxFrames); }

    @Override public List<Deadlock> getDeadlocks() { return channel.call("getDeadlocks"); }

    @Override public CpuReading readThreadCpu() { return channel.call("readThreadCpu"); }

    @Override public HeapDumpResult dumpHeap(String file, boolean live) { return channel.call("dumpHeap", file, live); }

    @Override public HeapDumpResult dumpHeap(String file, boolean live, String id) {
        return channel.call("dumpHeap", file, live, id);
    }

    @Override public Profile profile(String event, int seconds, int periodMillis, String rawFile) {
        return channel.call("profile", event, seconds, periodMillis, rawFile);
    }

    @Override public Profile profile(String event, int seconds, int periodMillis, String rawFile, String id) {
        return channel.call("profile", event, seconds, periodMillis, rawFile, id);
    }

    @Override public boolean cancelProfile(String id) { return channel.call("cancelProfile", id); }

    @Override public ProcessFigures getProcessFigures() { return channel.call("getProcessFigures"); }

    @Override public List<MemoryPoolFigures> getMemoryPools() { return channel.call("getMemoryPools"); }

    @Override public List<CollectorFigures> getCollectors() { return channel.call("getCollectors"); }

    @Override public LiveSample getLiveSample() { return channel.call("getLiveSample"); }

    @Override public LiveSample getLiveSampleWithoutThreads() { return channel.call("getLiveSampleWithoutThreads"); }

    @Override public String getMetricsEndpoint() { return channel.call("getMetricsEndpoint"); }

    @Override public String metricsText(boolean openMetrics) { return channel.call("metricsText", openMetrics); }

    @Override public ClassHistogram classHistogram(int top) { return channel.call("classHistogram", top); }

    @Override public String getHistogramSource() { return channel.call("getHistogramSource"); }

    @Override public List<String> getHistogramSources() { return channel.call("getHistogramSources"); }

    @Override public ClassHistogram classHistogramFrom(String source, boolean live, int top) { return channel.call("classHistogramFrom", source, live, top); }

    @Override public ClassHistogram classHistogramUnsafeOnThisVm(String source, boolean live, int top) {
        return channel.call("classHistogramUnsafeOnThisVm", source, live, top);
    }

    @Override public String getLockSource() { return channel.call("getLockSource"); }

    @Override public long getLockThresholdNanos() { return channel.call("getLockThresholdNanos"); }

    @Override public void startLockMonitor() { channel.call("startLockMonitor"); }

    @Override public void stopLockMonitor() { channel.call("stopLockMonitor"); }

    @Override public LockReport lockReport() { return channel.call("lockReport"); }

    @Override public LockReport sampleLocks(int seconds) { return channel.call("sampleLocks", seconds); }

    @Override public LockReport sampleLocksAbove(int seconds, long thresholdNanos) { return channel.call("sampleLocksAbove", seconds, thresholdNanos); }

    @Override public LockReport sampleLocksWith(int seconds, long thresholdNanos, boolean stacks) {
        return channel.call("sampleLocksWith", seconds, thresholdNanos, stacks);
    }

    @Override public String getMemoryCountersSource() { return channel.call("getMemoryCountersSource"); }

    @Override public MemoryReport getMemoryReport() { return channel.call("getMemoryReport"); }

    @Override public List<MemoryCategory> getMemoryCounters() { return channel.call("getMemoryCounters"); }

    @Override public String getVerboseGCSource() { return channel.call("getVerboseGCSource"); }

    @Override public String getVerboseGCFile() { return channel.call("getVerboseGCFile"); }

    @Override public void startVerboseGC(String file) { channel.call("startVerboseGC", file); }

    @Override public String stopVerboseGC() { return channel.call("stopVerboseGC"); }

    @Override public String getDumpOptionsSource() { return channel.call("getDumpOptionsSource"); }

    @Override public String getDumpOptions() { return channel.call("getDumpOptions"); }

    @Override public void setDumpOptions(String options) { channel.call("setDumpOptions", options); }

    @Override public void resetDumpOptions() { channel.call("resetDumpOptions"); }

    @Override public String getTraceSource() { return channel.call("getTraceSource"); }

    @Override public long startTraceRecording(String file, int seconds, String settings) { return channel.call("startTraceRecording", file, seconds, settings); }

    @Override public String traceRecordingState(long id) { return channel.call("traceRecordingState", id); }

    @Override public void startTrace() { channel.call("startTrace"); }

    @Override public void flushTrace() { channel.call("flushTrace"); }

    @Override public byte[] traceMetadata() { return channel.call("traceMetadata"); }

    @Override public byte[] drainTrace(int maxBytes) { return channel.call("drainTrace", maxBytes); }

    @Override public String getMethodDictionarySource() { return channel.call("getMethodDictionarySource"); }

    @Override public long[] runningMethodPointers() { return channel.call("runningMethodPointers"); }

    @Override public List<MethodName> resolveMethods(long[] pointers) { return channel.call("resolveMethods", pointers); }
}
