package lvbench.live;

import com.velmor.java.diagnostics.lumivane.agent.api.ContentionEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.engines.DiagnosticCommands;
import com.velmor.java.diagnostics.lumivane.agent.engines.LockTally;
import com.velmor.java.diagnostics.lumivane.agent.engines.PlatformMemory;
import com.velmor.java.diagnostics.lumivane.agent.engines.RunningLocks;
import com.velmor.java.diagnostics.lumivane.agent.mbean.MemoryCounters;
import com.velmor.java.diagnostics.lumivane.agent.mbean.ProcessStats;
import com.velmor.java.diagnostics.lumivane.agent.mbean.ScrapeFigures;
import com.velmor.java.diagnostics.lumivane.agent.metrics.BeanFamilies;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import java.lang.management.BufferPoolMXBean;
import java.lang.management.ClassLoadingMXBean;
import java.lang.management.MemoryMXBean;
import java.lang.management.MemoryUsage;
import javax.management.Attribute;
import javax.management.MBeanServer;
import javax.management.ObjectName;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.LongSupplier;
import java.util.function.Supplier;

/**
 * One scrape of the in-VM metrics endpoint (its whole text, without the
 * HTTP exchange) beside the platform MXBean reads that its standard families
 * wrap ({@link #reads}), measured alternately in one VM with the agent loaded
 * and a given number of extra sleeping threads. Prints the median
 * microseconds of each and the ratio scrape / reads; then a scrape with
 * metricsBeans over a Tomcat-sized 300 attributes beside the MBeanServer
 * reads of the same beans; in a VM that tracks its native memory, also what
 * the summary adds to a scrape; and a scrape with the lock families at
 * their bound beside one with lock sampling off.
 */
public final class ScrapeBench {
    private static long sink;

    private ScrapeBench() {}

    /** The platform MXBean reads that the standard families wrap, each as the scrape makes it, and the library's resident size. */
    static long reads(ProcessStats process) {
        long acc = 0;
        com.sun.management.UnixOperatingSystemMXBean os =
            (com.sun.management.UnixOperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        acc += os.getProcessCpuTime() + os.getOpenFileDescriptorCount() + os.getMaxFileDescriptorCount() + os.getCommittedVirtualMemorySize();
        Long resident = process.physicalMemory();
        acc += resident == null ? 0 : resident;
        acc += ManagementFactory.getRuntimeMXBean().getStartTime();
        MemoryMXBean mem = ManagementFactory.getMemoryMXBean();
        acc += mem.getHeapMemoryUsage().getUsed() + mem.getNonHeapMemoryUsage().getUsed() + mem.getObjectPendingFinalizationCount();
        for (MemoryPoolMXBean p : ManagementFactory.getMemoryPoolMXBeans()) {
            MemoryUsage u = p.getUsage();
            MemoryUsage c = p.getCollectionUsage();
            acc += u.getUsed() + (c == null ? 0 : c.getUsed()) + p.getName().length();
        }
        for (BufferPoolMXBean b : ManagementFactory.getPlatformMXBeans(BufferPoolMXBean.class)) {
            acc += b.getMemoryUsed() + b.getTotalCapacity() + b.getCount();
        }
        ClassLoadingMXBean c = ManagementFactory.getClassLoadingMXBean();
        acc += c.getLoadedClassCount() + c.getTotalLoadedClassCount() + c.getUnloadedClassCount();
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        acc += threads.getThreadCount() + threads.getDaemonThreadCount() + threads.getPeakThreadCount() + threads.getTotalStartedThreadCount();
        long[] d = threads.findDeadlockedThreads();
        long[] m = threads.findMonitorDeadlockedThreads();
        acc += (d == null ? 0 : d.length) + (m == null ? 0 : m.length);
        for (ThreadInfo i : threads.getThreadInfo(threads.getAllThreadIds(), 0)) {
            if (i != null) acc += i.getThreadState().ordinal();
        }
        for (GarbageCollectorMXBean g : ManagementFactory.getGarbageCollectorMXBeans()) acc += g.getCollectionCount() + g.getCollectionTime();
        acc += System.getProperty("java.runtime.version").length();
        return acc;
    }

    /** A Tomcat-sized set of application beans: 30 beans of 10 numeric attributes each. */
    public interface ConnectorMXBean {
        long getRequestCount();
        long getErrorCount();
        long getBytesReceived();
        long getBytesSent();
        long getProcessingTime();
        long getMaxTime();
        int getCurrentThreadCount();
        int getCurrentThreadsBusy();
        int getMaxThreads();
        double getLoad();
    }

    public static final class Connector implements ConnectorMXBean {
        private final long seed;

        Connector(long seed) { this.seed = seed; }

        @Override public long getRequestCount() { return seed; }
        @Override public long getErrorCount() { return seed + 1; }
        @Override public long getBytesReceived() { return seed + 2; }
        @Override public long getBytesSent() { return seed + 3; }
        @Override public long getProcessingTime() { return seed + 4; }
        @Override public long getMaxTime() { return seed + 5; }
        @Override public int getCurrentThreadCount() { return 6; }
        @Override public int getCurrentThreadsBusy() { return 7; }
        @Override public int getMaxThreads() { return 200; }
        @Override public double getLoad() { return 0.5; }
    }

    static final int APP_BEANS = 30;

    /**
     * The application beans: the scrape with metricsBeans over 300 attributes
     * (goal <= 2 ms), and what the beans add beside the MBeanServer's
     * getAttributes of the same beans, the reads they wrap.
     */
    static void applicationBeans(int calls, int rounds) throws Exception {
        MBeanServer server = ManagementFactory.getPlatformMBeanServer();
        List<ObjectName> names = new ArrayList<>();
        for (int i = 0; i < APP_BEANS; i++) {
            ObjectName n = new ObjectName("LvBench:type=GlobalRequestProcessor,name=\"http-nio-" + (8000 + i) + "\"");
            server.registerMBean(new Connector(i), n);
            names.add(n);
        }
        String[] attributes = {"RequestCount", "ErrorCount", "BytesReceived", "BytesSent", "ProcessingTime", "MaxTime",
                               "CurrentThreadCount", "CurrentThreadsBusy", "MaxThreads", "Load"};
        ScrapeFigures scrape = new ScrapeFigures(ProcessStats.ofLibrary(), MemoryCounters.ofLibrary());
        BeanFamilies beans = BeanFamilies.parse("LvBench:type=GlobalRequestProcessor,*");
        scrape.beans(beans);
        LongSupplier scrapeCall = () -> scrape.text().length();
        LongSupplier beansCall = () -> {
            MetricsWriter w = new MetricsWriter(false);
            beans.write(w);
            return w.finish().length();
        };
        LongSupplier readCall = () -> {
            long acc = 0;
            try {
                for (ObjectName n : server.queryNames(new ObjectName("LvBench:type=GlobalRequestProcessor,*"), null)) {
                    for (Object a : server.getAttributes(n, attributes)) acc += ((Attribute) a).getValue().hashCode();
                }
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
            return acc;
        };
        for (int w = 0; w < 10; w++) {
            microsPerCall(scrapeCall, calls);
            microsPerCall(beansCall, calls);
            microsPerCall(readCall, calls);
        }
        double[] a = new double[rounds];
        double[] b = new double[rounds];
        double[] c = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            a[r] = microsPerCall(scrapeCall, calls);
            b[r] = microsPerCall(beansCall, calls);
            c[r] = microsPerCall(readCall, calls);
        }
        double whole = median(a);
        double own = median(b);
        double read = median(c);
        System.out.printf("in-VM scrape with metricsBeans over %d attributes of %d beans: %.1f us per scrape (goal <= 2000);"
                          + " the beans' part %.1f us beside the MBeanServer's getAttributes of the same beans %.1f us (ratio %.2f)%n",
                          APP_BEANS * attributes.length, APP_BEANS, whole, own, read, own / read);
        for (ObjectName n : names) server.unregisterMBean(n);
    }

    /**
     * A scrape with the lock families at their bound (a tally of
     * {@link LockTally#MAX_ROWS} lock classes and more, so one "(others)"
     * row too) beside the same scrape with lock sampling off.
     */
    static void lockFamilies(int calls, int rounds) {
        LockTally tally = new LockTally();
        ContentionEntry.Kind[] kinds = ContentionEntry.Kind.values();
        for (int i = 0; i < LockTally.MAX_ROWS + 50; i++) {
            tally.add(kinds[i % kinds.length], "lvbench.Lock" + i, "lvbench.Site.m" + i + ":" + (i + 1), i, 1_000_000L + i, i % 64,
                      "waiter-" + (i % 8), "holder", null);
        }
        RunningLocks running = new RunningLocks(java.time.Instant.now(), tally.byClass());
        ScrapeFigures off = new ScrapeFigures(ProcessStats.ofLibrary(), MemoryCounters.ofLibrary());
        ScrapeFigures on = new ScrapeFigures(ProcessStats.ofLibrary(), MemoryCounters.ofLibrary(),
                                             () -> new RunningLocks(running.since(), tally.byClass()));
        LongSupplier offCall = () -> off.text().length();
        LongSupplier onCall = () -> on.text().length();
        for (int w = 0; w < 10; w++) {
            microsPerCall(offCall, calls);
            microsPerCall(onCall, calls);
        }
        double[] a = new double[rounds];
        double[] b = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            a[r] = microsPerCall(onCall, calls);
            b[r] = microsPerCall(offCall, calls);
        }
        double with = median(a);
        double without = median(b);
        System.out.printf("in-VM scrape with the lock families at their bound (%d series a family): %.1f us beside %.1f us with"
                          + " lock sampling off (ratio %.2f)%n", running.classes().size(), with, without, with / without);
    }

    static double microsPerCall(LongSupplier s, int calls) {
        long t0 = System.nanoTime();
        long acc = 0;
        for (int i = 0; i < calls; i++) acc += s.getAsLong();
        sink += acc;
        return (System.nanoTime() - t0) / 1e3 / calls;
    }

    static double median(double[] v) {
        double[] c = v.clone();
        Arrays.sort(c);
        return c[c.length / 2];
    }

    /** The VM's summary through its DiagnosticCommand MBean, as the agent asks for it. */
    static final class NmtSummaryCall implements Supplier<Outcome<String>> {
        @Override public Outcome<String> get() { return DiagnosticCommands.run("vmNativeMemory", "summary", "scale=b"); }
    }

    /**
     * In a VM that tracks its native memory: the scrape beside the same scrape
     * with the platform MXBeans' categories (which it leaves out) instead of
     * the summary's, the summary command alone, and jcmd's answer of the same
     * summary from outside (the whole tool run, as a user would get it).
     */
    static void nativeMemoryTracking(ScrapeFigures scrape, double withSummary, int calls, int rounds) throws Exception {
        ScrapeFigures without = new ScrapeFigures(ProcessStats.ofLibrary(),
                                                  new MemoryCounters(() -> false, () -> null, null, PlatformMemory::categories));
        NmtSummaryCall summary = new NmtSummaryCall();
        LongSupplier withoutCall = () -> without.text().length();
        LongSupplier summaryCall = () -> summary.get().orThrow().length();
        for (int w = 0; w < 10; w++) {
            microsPerCall(withoutCall, calls);
            microsPerCall(summaryCall, calls);
        }
        double[] a = new double[rounds];
        double[] b = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            a[r] = microsPerCall(withoutCall, calls);
            b[r] = microsPerCall(summaryCall, calls);
        }
        double w = median(a);
        double c = median(b);
        String jcmd = Path.of(System.getProperty("java.home"), "bin", "jcmd").toString();
        double[] j = new double[5];
        for (int r = 0; r < j.length; r++) {
            long t0 = System.nanoTime();
            Process p = new ProcessBuilder(jcmd, Long.toString(ProcessHandle.current().pid()), "VM.native_memory", "summary", "scale=b")
                .redirectErrorStream(true).start();
            p.getInputStream().readAllBytes();
            if (p.waitFor() != 0) throw new IllegalStateException("jcmd failed");
            j[r] = (System.nanoTime() - t0) / 1e3;
        }
        double jc = median(j);
        System.out.printf("with Native Memory Tracking: %.1f us per scrape (%d bytes of text), %.1f us without the summary (ratio %.2f);"
                          + " the summary alone through the DiagnosticCommand MBean %.1f us, so reading it into the scrape costs"
                          + " %.2f times the command; jcmd answering the same summary takes %.1f ms (ratio of the scrape's share"
                          + " %.5f)%n",
                          withSummary, scrape.text().length(), w, withSummary / w, c, (withSummary - w) / c, jc / 1e3,
                          (withSummary - w) / jc);
    }

    public static void main(String[] args) throws Exception {
        int extraThreads = args.length > 0 ? Integer.parseInt(args[0]) : 50;
        List<Thread> sleepers = new ArrayList<>();
        for (int i = 0; i < extraThreads; i++) {
            Thread t = new Thread(() -> {
                try {
                    Thread.sleep(Long.MAX_VALUE);
                } catch (InterruptedException e) {
                    // the benchmark is over
                }
            }, "sleeper-" + i);
            t.setDaemon(true);
            t.start();
            sleepers.add(t);
        }
        ScrapeFigures scrape = new ScrapeFigures(ProcessStats.ofLibrary(), MemoryCounters.ofLibrary());
        LongSupplier scrapeCall = () -> scrape.text().length();
        ProcessStats stats = ProcessStats.ofLibrary();
        LongSupplier readCall = () -> reads(stats);
        int calls = 200;
        for (int w = 0; w < 10; w++) {
            microsPerCall(scrapeCall, calls);
            microsPerCall(readCall, calls);
        }
        int rounds = 15;
        double[] a = new double[rounds];
        double[] b = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            a[r] = microsPerCall(scrapeCall, calls);
            b[r] = microsPerCall(readCall, calls);
        }
        double s = median(a);
        double m = median(b);
        System.out.printf("in-VM scrape (the standard JVM and process families and ours), %d threads: %.1f us per scrape (%d bytes"
                          + " of text); the platform MXBean reads it wraps: %.1f us; ratio %.2f (goal <= 1.5)%n",
                          Thread.activeCount(), s, scrape.text().length(), m, s / m);
        applicationBeans(calls, rounds);
        lockFamilies(calls, rounds);
        if (new MemoryCounters(() -> false, () -> null, new NmtSummaryCall(), null).source() == Source.NATIVE_MEMORY_TRACKING) {
            nativeMemoryTracking(scrape, s, calls, rounds);
        }
        for (Thread t : sleepers) t.interrupt();
        if (sink == 42) System.out.println();
    }
}
