package com.velmor.java.diagnostics.lumivane.client.commands;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Array;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A histogram of every class of a VM with ~51 000 classes that have
 * instances: {@code lumivane PID histogram --top 0} beside
 * {@code jcmd PID GC.class_histogram} against this same VM, each a separate
 * process whose output goes to a file (no terminal in the way), alternating
 * so that both see the same load. Prints the medians and their ratio.
 * Arguments: the lumivane script, jcmd, and the number of classes (default 50 000).
 */
public final class HistogramRowsBench {
    private HistogramRowsBench() {}

    static final class Loader extends ClassLoader {
        Loader() { super(HistogramRowsBench.class.getClassLoader()); }

        Class<?> define(String name) throws IOException {
            byte[] b = classFile(name.replace('.', '/'));
            return defineClass(name, b, 0, b.length);
        }
    }

    /** The smallest class file: a public class extending Object, no members. */
    static byte[] classFile(String internalName) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream d = new DataOutputStream(bytes);
        d.writeInt(0xCAFEBABE);
        d.writeShort(0);
        d.writeShort(52);
        d.writeShort(5);
        d.writeByte(7);
        d.writeShort(2);
        d.writeByte(1);
        d.writeUTF(internalName);
        d.writeByte(7);
        d.writeShort(4);
        d.writeByte(1);
        d.writeUTF("java/lang/Object");
        d.writeShort(0x0021);
        d.writeShort(1);
        d.writeShort(3);
        d.writeShort(0);
        d.writeShort(0);
        d.writeShort(0);
        d.writeShort(0);
        d.flush();
        return bytes.toByteArray();
    }

    static long millis(File out, String... command) throws Exception {
        long t0 = System.nanoTime();
        Process p = new ProcessBuilder(command).redirectOutput(out).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        int code = p.waitFor();
        long ms = (System.nanoTime() - t0) / 1_000_000;
        if (code != 0) throw new IllegalStateException(String.join(" ", command) + " exited with " + code);
        return ms;
    }

    static long median(long[] v) {
        long[] c = v.clone();
        Arrays.sort(c);
        return c[c.length / 2];
    }

    public static void main(String[] args) throws Exception {
        String lumivane = args[0];
        String jcmd = args[1];
        int classes = args.length > 2 ? Integer.parseInt(args[2]) : 50_000;
        Loader loader = new Loader();
        // One array of each generated class: its array class then has an instance, so it is a row of both histograms.
        List<Object> kept = new ArrayList<>(classes);
        for (int i = 0; i < classes; i++) kept.add(Array.newInstance(loader.define("lvbench.gen.G" + i), 1));
        String pid = Long.toString(ProcessHandle.current().pid());
        File out = File.createTempFile("histogram-rows", ".txt");
        out.deleteOnExit();
        millis(out, lumivane, pid, "histogram", "--top", "0");  // the agent's load and first attach
        long rows = java.nio.file.Files.lines(out.toPath()).count();
        millis(out, jcmd, pid, "GC.class_histogram");
        long jcmdRows = java.nio.file.Files.lines(out.toPath()).count();
        int rounds = 9;
        long[] ours = new long[rounds];
        long[] theirs = new long[rounds];
        for (int i = 0; i < rounds; i++) {
            ours[i] = millis(out, lumivane, pid, "histogram", "--top", "0");
            theirs[i] = millis(out, jcmd, pid, "GC.class_histogram");
        }
        System.out.printf("histogram --top 0, %,d lines: %d ms; jcmd GC.class_histogram, %,d lines: %d ms; ratio %.2f%n",
                          rows, median(ours), jcmdRows, median(theirs), (double) median(ours) / median(theirs));
        java.lang.ref.Reference.reachabilityFence(kept);
        java.lang.ref.Reference.reachabilityFence(loader);
    }
}
