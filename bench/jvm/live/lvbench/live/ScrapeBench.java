package lvbench.live;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.engines.DiagnosticCommands;
import com.velmor.java.diagnostics.lumivane.agent.engines.PlatformMemory;
import com.velmor.java.diagnostics.lumivane.agent.mbean.MemoryCounters;
import com.velmor.java.diagnostics.lumivane.agent.mbean.ProcessStats;
import com.velmor.java.diagnostics.lumivane.agent.mbean.ScrapeFigures;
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
 * HTTP exchange) beside the JDK's ManagementFactory reads that it wraps:
 * the ThreadMXBean's one-frame thread infos, every memory pool's usage,
 * every collector's count and time, and the OperatingSystemMXBean's process
 * CPU time and committed virtual memory, measured alternately in one VM with
 * the agent loaded and a given number of extra sleeping threads. Prints the
 * median microseconds of each and the ratio scrape / reads; in a VM that
 * tracks its native memory, also what the summary adds to a scrape.
 */
public final class ScrapeBench {
    private static long sink;

    private ScrapeBench() {}

    static long reads() {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        long acc = 0;
        for (ThreadInfo i : threads.getThreadInfo(threads.getAllThreadIds(), 1)) {
            if (i != null) acc += i.getThreadState().ordinal() + i.getStackTrace().length;
        }
        for (MemoryPoolMXBean p : ManagementFactory.getMemoryPoolMXBeans()) acc += p.getUsage().getUsed();
        for (GarbageCollectorMXBean g : ManagementFactory.getGarbageCollectorMXBeans()) acc += g.getCollectionCount() + g.getCollectionTime();
        com.sun.management.OperatingSystemMXBean os = (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        acc += os.getProcessCpuTime() + os.getCommittedVirtualMemorySize();
        return acc;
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
        LongSupplier readCall = ScrapeBench::reads;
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
        System.out.printf("in-VM scrape, %d threads: %.1f us per scrape (%d bytes of text); the ManagementFactory reads it wraps:"
                          + " %.1f us; ratio %.2f (goal <= 1.5)%n",
                          Thread.activeCount(), s, scrape.text().length(), m, s / m);
        if (new MemoryCounters(() -> false, () -> null, new NmtSummaryCall(), null).source() == Source.NATIVE_MEMORY_TRACKING) {
            nativeMemoryTracking(scrape, s, calls, rounds);
        }
        for (Thread t : sleepers) t.interrupt();
        if (sink == 42) System.out.println();
    }
}
