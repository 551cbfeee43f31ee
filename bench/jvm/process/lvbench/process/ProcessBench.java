package lvbench.process;

import com.sun.management.OperatingSystemMXBean;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryDataProvider;
import java.lang.management.ManagementFactory;
import java.util.Arrays;
import java.util.function.LongSupplier;

/**
 * Per-call cost of each process figure beside the OperatingSystemMXBean
 * method that gives the same (or, for the private and resident sizes, the
 * nearest: another /proc/self/stat read) figure, measured alternately in the
 * same JVM. Prints nanoseconds per call and the ratio figure / MXBean.
 */
public final class ProcessBench {
    private static long sink;

    private ProcessBench() {}

    static double nsPerCall(LongSupplier s, int calls) {
        long t0 = System.nanoTime();
        long acc = 0;
        for (int i = 0; i < calls; i++) acc += s.getAsLong();
        long t1 = System.nanoTime();
        sink += acc;
        return (t1 - t0) / (double) calls;
    }

    static double median(double[] v) {
        double[] c = v.clone();
        Arrays.sort(c);
        return c[c.length / 2];
    }

    static void pair(String name, LongSupplier figure, String baseName, LongSupplier base, int calls) {
        int rounds = 15;
        double[] a = new double[rounds], b = new double[rounds];
        for (int w = 0; w < 3; w++) {  // warm-up: JIT and page cache
            nsPerCall(figure, calls);
            nsPerCall(base, calls);
        }
        for (int r = 0; r < rounds; r++) {
            a[r] = nsPerCall(figure, calls);
            b[r] = nsPerCall(base, calls);
        }
        double fa = median(a), fb = median(b);
        System.out.printf("%-34s %10.0f ns/call   %-32s %10.0f ns/call   ratio %.2f%n",
                          name, fa, baseName, fb, fa / fb);
    }

    public static void main(String[] args) {
        OperatingSystemMXBean os = (OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        int calls = args.length > 0 ? Integer.parseInt(args[0]) : 2000;
        System.out.println("cores " + Runtime.getRuntime().availableProcessors() + ", " + calls
                           + " calls per round, median of 15 rounds");
        pair("getProcessCpuTimeImpl", MemoryDataProvider::getProcessCpuTimeImpl,
             "getProcessCpuTime", os::getProcessCpuTime, calls * 10);
        pair("getFreePhysicalMemorySizeImpl", MemoryDataProvider::getFreePhysicalMemorySizeImpl,
             "getFreeMemorySize", os::getFreeMemorySize, calls * 10);
        pair("getProcessVirtualMemorySizeImpl", MemoryDataProvider::getProcessVirtualMemorySizeImpl,
             "getCommittedVirtualMemorySize", os::getCommittedVirtualMemorySize, calls);
        pair("getProcessPrivateMemorySizeImpl", MemoryDataProvider::getProcessPrivateMemorySizeImpl,
             "getCommittedVirtualMemorySize", os::getCommittedVirtualMemorySize, calls);
        pair("getProcessPhysicalMemorySizeImpl", MemoryDataProvider::getProcessPhysicalMemorySizeImpl,
             "getCommittedVirtualMemorySize", os::getCommittedVirtualMemorySize, calls);
        if (sink == 42) System.out.println();
    }
}
