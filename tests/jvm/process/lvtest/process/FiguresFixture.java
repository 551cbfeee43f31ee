package lvtest.process;

import static lvtest.JvmRun.check;

import com.sun.management.OperatingSystemMXBean;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryDataProvider;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Compares the five process figures with the platform MXBean and /proc/self,
 * each figure taken between two readings of its counterpart. With argument
 * "load" the fixture loads the library itself (path in lv.lib) first.
 * Prints "figures ok" when every comparison holds.
 */
public final class FiguresFixture {
    private static final long MIB = 1024L * 1024;

    private FiguresFixture() {}

    static void between(String what, long figure, long a, long b, long slack) {
        long lo = Math.min(a, b) - slack, hi = Math.max(a, b) + slack;
        check(figure >= lo && figure <= hi, what + ": " + figure + " not within [" + lo + ", " + hi + "]");
        System.out.println(what + " " + figure + " in [" + lo + ", " + hi + "]");
    }

    /** statm fields: size, resident, shared (pages). */
    static long[] statm() throws Exception {
        String[] f = new String(Files.readAllBytes(Paths.get("/proc/self/statm"))).trim().split(" ");
        return new long[] {Long.parseLong(f[0]), Long.parseLong(f[1]), Long.parseLong(f[2])};
    }

    static long memFree() throws Exception {
        for (String l : Files.readAllLines(Paths.get("/proc/meminfo"))) {
            if (l.startsWith("MemFree:")) return Long.parseLong(l.replaceAll("[^0-9]", "")) * 1024;
        }
        throw new AssertionError("no MemFree in /proc/meminfo");
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("load")) System.load(System.getProperty("lv.lib"));
        OperatingSystemMXBean os = (OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        long page = Long.parseLong(System.getProperty("lv.pageSize"));

        // CPU time: nanoseconds there, 100-ns units here. The MXBean counts
        // whole clock ticks of user and of system time, each cut down by up
        // to one tick (10 ms), so allow 50 ms beside the drift.
        for (int i = 0; i < 3; i++) {
            long burn = 0;
            for (long k = 0; k < 20_000_000L; k++) burn += k ^ (burn >>> 3);
            if (burn == 42) System.out.println();
            long before = os.getProcessCpuTime() / 100;
            long cpu = MemoryDataProvider.getProcessCpuTimeImpl();
            long after = os.getProcessCpuTime() / 100;
            between("cpu", cpu, before, after, 500_000);
            check(cpu > 0, "cpu time positive");
        }

        long freeBefore = os.getFreeMemorySize();
        long free = MemoryDataProvider.getFreePhysicalMemorySizeImpl();
        long freeAfter = os.getFreeMemorySize();
        between("free", free, freeBefore, freeAfter, 256 * MIB);
        between("free-meminfo", free, memFree(), memFree(), 256 * MIB);

        long vBefore = os.getCommittedVirtualMemorySize();
        long virt = MemoryDataProvider.getProcessVirtualMemorySizeImpl();
        long vAfter = os.getCommittedVirtualMemorySize();
        between("virtual", virt, vBefore, vAfter, 64 * MIB);

        long[] s1 = statm();
        long priv = MemoryDataProvider.getProcessPrivateMemorySizeImpl();
        long phys = MemoryDataProvider.getProcessPhysicalMemorySizeImpl();
        long[] s2 = statm();
        between("virtual-statm", virt, s1[0] * page, s2[0] * page, 64 * MIB);
        between("private", priv, (s1[0] - s1[2]) * page, (s2[0] - s2[2]) * page, 64 * MIB);
        between("physical", phys, s1[1] * page, s2[1] * page, 16 * MIB);
        check(priv > 0 && priv < virt, "private size within the virtual size");
        check(phys > 0 && phys < virt, "resident size within the virtual size");
        System.out.println("figures ok");
    }
}
