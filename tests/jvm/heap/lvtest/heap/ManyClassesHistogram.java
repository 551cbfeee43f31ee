package lvtest.heap;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.ref.Reference;
import lvtest.JvmRun;

/**
 * Far more loaded classes than HotSpot lets a native ask local-reference room
 * for in one call: the histogram lists every one of them, and the JNI checker
 * has nothing to say about the references GetLoadedClasses hands out.
 * With "define-only" the classes are only defined (the run without the agent).
 */
public final class ManyClassesHistogram {
    private ManyClassesHistogram() {}

    /** Defines the generated classes; kept reachable so that none is unloaded. */
    static final class Loader extends ClassLoader {
        Loader() { super(ManyClassesHistogram.class.getClassLoader()); }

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
        d.writeShort(5);  // constant pool entries 1..4
        d.writeByte(7);
        d.writeShort(2);
        d.writeByte(1);
        d.writeUTF(internalName);
        d.writeByte(7);
        d.writeShort(4);
        d.writeByte(1);
        d.writeUTF("java/lang/Object");
        d.writeShort(0x0021);  // public, super
        d.writeShort(1);
        d.writeShort(3);
        d.writeShort(0);  // interfaces
        d.writeShort(0);  // fields
        d.writeShort(0);  // methods
        d.writeShort(0);  // attributes
        d.flush();
        return bytes.toByteArray();
    }

    public static void main(String[] args) throws Exception {
        int n = Integer.parseInt(args[0]);
        Loader loader = new Loader();
        Class<?>[] kept = new Class<?>[n];
        for (int i = 0; i < n; i++) kept[i] = loader.define("lvtest.heap.gen.G" + i);
        System.out.println("OK " + n + " classes defined");
        if (args.length > 1 && args[1].equals("define-only")) return;

        ClassHistogramParser.Histogram h = Histograms.agent();
        int generated = 0;
        for (ClassHistogramParser.ClassRecord r : h.classes) {
            if (r.signature.startsWith("Llvtest/heap/gen/G")) generated++;
        }
        JvmRun.check(generated == n, "generated classes listed: " + generated + " of " + n);
        JvmRun.check(h.classes.size() > n, "classes listed: " + h.classes.size());
        System.out.println("OK every generated class listed");
        Reference.reachabilityFence(kept);
        Reference.reachabilityFence(loader);
    }
}
