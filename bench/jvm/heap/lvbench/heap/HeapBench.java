package lvbench.heap;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramProvider;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.invoke.MethodHandles;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Constructor;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.function.Supplier;
import javax.management.MBeanServer;
import javax.management.ObjectName;

/**
 * getClassHistogram beside an empty IterateOverHeap walk and the JDK's own
 * class histogram, on ~2 and ~20 million objects of ~2000 classes generated
 * at run time. Prints medians after warm-up, ratios against the empty walk,
 * nanoseconds per object, and how long each call stops the application.
 * "tag classes + empty walk" is the floor of any histogram that finds classes
 * by tag: once a tag map is in use the VM looks up tags for every object;
 * "tag classes + counting walk" adds the histogram's per-object work to it.
 */
public final class HeapBench {
    static final int CLASSES = 2000;
    static final int WARMUP = 2;
    static final int ROUNDS = 11;

    static native int emptyWalk();
    static native int taggedEmptyWalk();
    static native int taggedCountingWalk();
    static native long countObjects();

    private HeapBench() {}

    // ---- a tiny class-file generator: public final class lvbench/heap/G<i>
    // with (i % 4) + 1 long fields and a public no-argument constructor.
    static byte[] classFile(int index) throws IOException {
        String name = "lvbench/heap/G" + index;
        int fields = index % 4 + 1;
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(0xCAFEBABE);
        out.writeShort(0);
        out.writeShort(52);
        out.writeShort(12 + fields);        // constant pool count
        out.writeByte(1); out.writeUTF(name);                 // 1
        out.writeByte(7); out.writeShort(1);                  // 2 this class
        out.writeByte(1); out.writeUTF("java/lang/Object");   // 3
        out.writeByte(7); out.writeShort(3);                  // 4 super class
        out.writeByte(1); out.writeUTF("<init>");             // 5
        out.writeByte(1); out.writeUTF("()V");                // 6
        out.writeByte(12); out.writeShort(5); out.writeShort(6); // 7
        out.writeByte(10); out.writeShort(4); out.writeShort(7); // 8 Object.<init>
        out.writeByte(1); out.writeUTF("Code");               // 9
        out.writeByte(1); out.writeUTF("J");                  // 10
        out.writeByte(1); out.writeUTF("x");                  // 11 (unused)
        for (int f = 0; f < fields; f++) {
            out.writeByte(1); out.writeUTF("f" + f);          // 12..
        }
        out.writeShort(0x0011);             // public final
        out.writeShort(2);
        out.writeShort(4);
        out.writeShort(0);                  // interfaces
        out.writeShort(fields);
        for (int f = 0; f < fields; f++) {
            out.writeShort(0x0001);
            out.writeShort(12 + f);
            out.writeShort(10);
            out.writeShort(0);
        }
        out.writeShort(1);                  // methods
        out.writeShort(0x0001);
        out.writeShort(5);
        out.writeShort(6);
        out.writeShort(1);                  // attributes: Code
        out.writeShort(9);
        out.writeInt(17);
        out.writeShort(1);                  // max stack
        out.writeShort(1);                  // max locals
        out.writeInt(5);
        out.writeByte(0x2a);                // aload_0
        out.writeByte(0xb7); out.writeShort(8); // invokespecial Object.<init>
        out.writeByte(0xb1);                // return
        out.writeShort(0);                  // exception table
        out.writeShort(0);                  // code attributes
        out.writeShort(0);                  // class attributes
        out.flush();
        return bytes.toByteArray();
    }

    static final List<Constructor<?>> constructors = new ArrayList<>();
    static final List<Object[]> kept = new ArrayList<>();
    static long keptObjects;

    static void defineClasses() throws Exception {
        MethodHandles.Lookup lookup = MethodHandles.lookup();
        for (int i = 0; i < CLASSES; i++) {
            Class<?> c = lookup.defineClass(classFile(i));
            constructors.add(c.getConstructor());
        }
    }

    /** Grows the kept objects to `total`, spread evenly over the generated classes. */
    static void growTo(long total) throws Exception {
        long perClass = (total - keptObjects) / CLASSES;
        for (Constructor<?> ctor : constructors) {
            Object[] group = new Object[(int) perClass];
            for (int i = 0; i < group.length; i++) group[i] = ctor.newInstance();
            kept.add(group);
            keptObjects += group.length;
        }
    }

    static final MBeanServer server = ManagementFactory.getPlatformMBeanServer();
    static ObjectName diagnostics;

    static String jdkHistogram(String... options) throws Exception {
        return (String) server.invoke(diagnostics, "gcClassHistogram", new Object[] {options},
                                      new String[] {String[].class.getName()});
    }

    // ---- the pause seen by the application: a mutator thread that keeps
    // reading the clock and records its longest gap.
    static volatile boolean stop;
    static volatile long longestGap;
    static volatile boolean resetGap;

    static Thread startMutator() {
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
        return t;
    }

    static final class Measure {
        final String name;
        final Supplier<Boolean> call;
        final long[] nanos = new long[ROUNDS];
        final long[] pauses = new long[ROUNDS];

        Measure(String name, Supplier<Boolean> call) { this.name = name; this.call = call; }

        long median() { return sorted(nanos)[ROUNDS / 2]; }
        long medianPause() { return sorted(pauses)[ROUNDS / 2]; }

        static long[] sorted(long[] v) {
            long[] c = v.clone();
            Arrays.sort(c);
            return c;
        }
    }

    static void sleepQuietly(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void run(List<Measure> measures) {
        // Interleaved rounds in a shuffled order, so that drift in the machine
        // and the state one call leaves for the next hit every measure alike.
        List<Measure> order = new ArrayList<>(measures);
        Random random = new Random(42);
        for (int round = -WARMUP; round < ROUNDS; round++) {
            Collections.shuffle(order, random);
            for (Measure m : order) {
                resetGap = true;
                sleepQuietly(20);
                long t0 = System.nanoTime();
                boolean ok = m.call.get();
                long t1 = System.nanoTime();
                sleepQuietly(5);
                if (!ok) throw new AssertionError(m.name + " failed");
                if (round >= 0) {
                    m.nanos[round] = t1 - t0;
                    m.pauses[round] = longestGap;
                }
            }
        }
    }

    static Supplier<Boolean> jdk(String... options) {
        return () -> {
            try {
                return jdkHistogram(options).contains("Total");
            } catch (Exception e) {
                throw new AssertionError(e);
            }
        };
    }

    public static void main(String[] args) throws Exception {
        diagnostics = new ObjectName("com.sun.management:type=DiagnosticCommand");
        defineClasses();
        startMutator();
        System.out.printf("cores %d, max heap %d MiB, %d generated classes, %d warm-up + %d measured rounds (median)%n",
                          Runtime.getRuntime().availableProcessors(), Runtime.getRuntime().maxMemory() >> 20,
                          CLASSES, WARMUP, ROUNDS);
        for (long target : new long[] {2_000_000L, 20_000_000L}) {
            growTo(target);
            System.gc();
            long objects = countObjects();
            List<Measure> measures = new ArrayList<>();
            Measure empty = new Measure("empty IterateOverHeap walk", () -> emptyWalk() == 0);
            measures.add(empty);
            measures.add(new Measure("tag classes + empty walk", () -> taggedEmptyWalk() == 0));
            measures.add(new Measure("tag classes + counting walk", () -> taggedCountingWalk() == 0));
            measures.add(new Measure("getClassHistogram", () -> ClassHistogramProvider.getClassHistogram() != null));
            measures.add(new Measure("JDK gcClassHistogram -all -parallel=1", jdk("-all", "-parallel=1")));
            measures.add(new Measure("JDK gcClassHistogram -all (default parallel)", jdk("-all")));
            run(measures);
            System.out.printf("%n%,d objects on the heap (%,d kept in generated classes), %d loaded classes%n", objects,
                              keptObjects, ClassHistogramProvider.getClassHistogram().split("\n").length - 1);
            System.out.printf("%-46s %10s %8s %10s %12s %14s%n", "", "median ms", "x walk", "ns/object", "pause ms",
                              "pause ms/Mobj");
            for (Measure m : measures) {
                System.out.printf("%-46s %10.2f %8.3f %10.2f %12.2f %14.3f%n", m.name, m.median() / 1e6,
                                  (double) m.median() / empty.median(), (double) m.median() / objects,
                                  m.medianPause() / 1e6, m.medianPause() / 1e6 / (objects / 1e6));
            }
        }
        stop = true;
        System.out.println(kept.size());
    }
}
