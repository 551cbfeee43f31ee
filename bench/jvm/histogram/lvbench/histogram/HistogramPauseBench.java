package lvbench.histogram;

import com.velmor.java.diagnostics.lumivane.agent.api.ClassHistogram;
import com.velmor.java.diagnostics.lumivane.agent.mbean.Heap;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;

/**
 * The pause a class histogram costs the application, two ways: the time the
 * VM kept the application stopped at safepoints during the call (its own
 * accounting, reaching safepoints included; a live walk of the agent's adds
 * the collection's safepoint to the walk's), and the longest gap a mutator
 * thread that keeps reading the clock sees (which on few cores also catches
 * the scheduler). Per source (the agent's JVMTI walk, the VM's heap inspection, and the
 * default one), all objects and live ones, beside jcmd GC.class_histogram
 * -all and GC.class_histogram run as separate processes against this VM, on
 * ~2 and ~20 million objects of 16 classes. Prints medians and the ratio of
 * each pause to jcmd's of the same kind, measured in the same run.
 */
public final class HistogramPauseBench {
    static final int WARMUP = 1;
    static final int ROUNDS = 7;

    private HistogramPauseBench() {}

    // Sixteen small classes, so that both sources see more than one class.
    record A0(long v) {} record A1(long v) {} record A2(long v) {} record A3(long v) {}
    record A4(int v) {} record A5(int v) {} record A6(int v) {} record A7(int v) {}
    record B0(long v, long w) {} record B1(long v, long w) {} record B2(long v, long w) {} record B3(long v, long w) {}
    record B4(Object o) {} record B5(Object o) {} record B6(Object o) {} record B7(Object o) {}

    static Object make(int kind, int i) {
        return switch (kind) {
            case 0 -> new A0(i); case 1 -> new A1(i); case 2 -> new A2(i); case 3 -> new A3(i);
            case 4 -> new A4(i); case 5 -> new A5(i); case 6 -> new A6(i); case 7 -> new A7(i);
            case 8 -> new B0(i, i); case 9 -> new B1(i, i); case 10 -> new B2(i, i); case 11 -> new B3(i, i);
            case 12 -> new B4(null); case 13 -> new B5(null); case 14 -> new B6(null); default -> new B7(null);
        };
    }

    static final List<Object[]> kept = new ArrayList<>();
    static long keptObjects;

    static void growTo(long total) {
        int perKind = (int) ((total - keptObjects) / 16);
        for (int k = 0; k < 16; k++) {
            Object[] group = new Object[perKind];
            for (int i = 0; i < perKind; i++) group[i] = make(k, i);
            kept.add(group);
            keptObjects += perKind;
        }
    }

    static volatile boolean stop;
    static volatile long longestGap;
    static volatile boolean resetGap;

    static void startMutator() {
        Thread t = new Thread(() -> {
            long last = System.nanoTime();
            long longest = 0;
            while (!stop) {
                long now = System.nanoTime();
                if (resetGap) {
                    resetGap = false;
                    longest = 0;
                    longestGap = 0;
                } else if (now - last > longest) {
                    longest = now - last;
                    longestGap = longest;
                }
                last = now;
            }
        }, "mutator");
        t.setDaemon(true);
        t.start();
    }

    interface Call {
        void run() throws Exception;
    }

    static final class Measure {
        final String name;
        final boolean live;
        final Call call;
        final long[] pauses = new long[ROUNDS];
        final long[] stopped = new long[ROUNDS];

        Measure(String name, boolean live, Call call) {
            this.name = name;
            this.live = live;
            this.call = call;
        }

        long median() { return median(pauses); }

        long medianStopped() { return median(stopped); }

        static long median(long[] v) {
            long[] c = v.clone();
            Arrays.sort(c);
            return c[ROUNDS / 2];
        }
    }

    // HotSpot's internal runtime MBean (its package is opened by the run's
    // --add-exports); reflection, since javac --release cannot see it.
    static final Object RUNTIME;
    static final java.lang.reflect.Method SAFEPOINT_TIME;
    static final java.lang.reflect.Method SYNC_TIME;

    static {
        try {
            Class<?> helper = Class.forName("sun.management.ManagementFactoryHelper");
            Class<?> bean = Class.forName("sun.management.HotspotRuntimeMBean");
            RUNTIME = helper.getMethod("getHotspotRuntimeMBean").invoke(null);
            SAFEPOINT_TIME = bean.getMethod("getTotalSafepointTime");
            SYNC_TIME = bean.getMethod("getSafepointSyncTime");
        } catch (ReflectiveOperationException e) {
            throw new ExceptionInInitializerError(e);
        }
    }

    /** Milliseconds the VM has kept the application stopped: at safepoints and reaching them. */
    static long stoppedMillis() throws ReflectiveOperationException {
        return (Long) SAFEPOINT_TIME.invoke(RUNTIME) + (Long) SYNC_TIME.invoke(RUNTIME);
    }

    static void sleep(long ms) throws InterruptedException { TimeUnit.MILLISECONDS.sleep(ms); }

    static void jcmd(String jcmd, String... options) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>(List.of(jcmd, Long.toString(ProcessHandle.current().pid()), "GC.class_histogram"));
        cmd.addAll(List.of(options));
        Process p = new ProcessBuilder(cmd).redirectOutput(ProcessBuilder.Redirect.DISCARD)
            .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        if (p.waitFor() != 0) throw new IllegalStateException("jcmd failed: " + cmd);
    }

    /** The walk insisted on where HotSpot's escape barrier makes it unsafe: its pause is what is measured. */
    static Call histogram(Heap heap, ClassHistogram.Source source, boolean live) {
        return () -> heap.histogram(source, live, 0, true).orThrow();
    }

    public static void main(String[] args) throws Exception {
        String jcmd = args[0];
        Heap heap = Heap.ofLibrary();
        if (heap.sources().size() < 2) throw new IllegalStateException("this VM offers no heap inspection");
        startMutator();
        System.out.printf("%d cores seen by the VM, max heap %d MiB, default source %s, %d warm-up + %d measured rounds"
                          + " (median pause)%n", Runtime.getRuntime().availableProcessors(),
                          Runtime.getRuntime().maxMemory() >> 20, heap.defaultSource(), WARMUP, ROUNDS);
        for (long target : new long[] {2_000_000L, 20_000_000L}) {
            growTo(target);
            System.gc();
            Measure jcmdAll = new Measure("jcmd GC.class_histogram -all", false, () -> jcmd(jcmd, "-all"));
            Measure jcmdLive = new Measure("jcmd GC.class_histogram", true, () -> jcmd(jcmd));
            List<Measure> measures = List.of(
                jcmdAll,
                new Measure("agent's JVMTI walk, --all", false, histogram(heap, ClassHistogram.Source.AGENT_HEAP_WALK, false)),
                new Measure("VM's heap inspection, --all", false,
                            histogram(heap, ClassHistogram.Source.VM_HEAP_INSPECTION, false)),
                new Measure("default source, --all", false, histogram(heap, null, false)),
                jcmdLive,
                new Measure("agent's JVMTI walk, --live", true, histogram(heap, ClassHistogram.Source.AGENT_HEAP_WALK, true)),
                new Measure("VM's heap inspection, --live", true,
                            histogram(heap, ClassHistogram.Source.VM_HEAP_INSPECTION, true)),
                new Measure("default source, --live (the default)", true, histogram(heap, null, true)));
            // Interleaved rounds in a shuffled order, so that drift in the
            // machine and the state one call leaves for the next hit all alike.
            List<Measure> order = new ArrayList<>(measures);
            Random random = new Random(42);
            for (int round = -WARMUP; round < ROUNDS; round++) {
                Collections.shuffle(order, random);
                for (Measure m : order) {
                    sleep(50);
                    resetGap = true;
                    sleep(20);
                    long before = stoppedMillis();
                    m.call.run();
                    long after = stoppedMillis();
                    sleep(20);
                    if (round >= 0) {
                        m.pauses[round] = longestGap;
                        m.stopped[round] = after - before;
                    }
                }
            }
            System.out.printf("%n%,d objects kept%n", keptObjects);
            System.out.printf("%-40s %12s %12s %14s %12s%n", "", "stopped ms", "x jcmd", "longest gap ms", "x jcmd");
            for (Measure m : measures) {
                Measure base = m.live ? jcmdLive : jcmdAll;
                System.out.printf("%-40s %12d %12.3f %14.2f %12.3f%n", m.name, m.medianStopped(),
                                  (double) m.medianStopped() / Math.max(1, base.medianStopped()), m.median() / 1e6,
                                  (double) m.median() / base.median());
            }
        }
        stop = true;
        System.out.println(kept.size() + " groups");
    }
}
