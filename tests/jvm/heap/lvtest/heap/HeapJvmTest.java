package lvtest.heap;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import lvtest.JvmRun;

/** Driver: runs one fixture case in child JVMs and checks what they print. */
public final class HeapJvmTest {
    private HeapJvmTest() {}

    /** The build registers each case as a test of its own (its name the argument). */
    public static void main(String[] args) {
        new JvmRun.Cases()
            .add("matches_jdk", HeapJvmTest::matchesJdk)
            .add("loaded_ways", HeapJvmTest::loadedWays)
            .add("large_heap", HeapJvmTest::largeHeap)
            .add("many_classes", HeapJvmTest::manyClasses)
            .add("method_dictionary", HeapJvmTest::methodDictionary)
            .add("method_names", HeapJvmTest::methodNames)
            .run(args);
    }

    static List<String> options(String... more) {
        List<String> o = new ArrayList<>(Arrays.asList("-Xmx256m", JvmRun.agentPath(null)));
        o.addAll(Arrays.asList(more));
        return o;
    }

    static void expectClean(JvmRun.Result r, String... outLines) {
        r.assertExit(0).assertNoJniWarnings();
        r.check(r.agentLines().isEmpty(), "agent diagnostics: " + r.agentLines());
        for (String l : outLines) r.check(r.outLines().contains(l), "missing output line: " + l);
    }

    // Counts of known classes equal the JDK's own histogram; far more classes
    // than the default local-reference capacity, and no JNI warning.
    static void matchesJdk() {
        JvmRun.Result r = JvmRun.run(options(), "lvtest.heap.HistogramMatchesJdk");
        expectClean(r, "OK Llvtest/heap/Marker; 123457 objects as the JDK counts",
                    "OK [I within 16 objects of the JDK's count", "OK [D 1000 objects as the JDK counts",
                    "OK heap total is the sum of the class lines", "OK second call independent");
        r.check(r.out.contains("OK more classes than local capacity"), "class count line missing");
    }

    // Loaded as a JNI library and attached at run time: only can_tag_objects
    // is needed, and the natives resolve either way.
    static void loadedWays() {
        JvmRun.Result load = JvmRun.run(Arrays.asList("-Xmx128m"), "lvtest.heap.HistogramWhenLoaded", "load", JvmRun.lib());
        expectClean(load, "OK histogram after load");
        JvmRun.Result attach = JvmRun.run(Arrays.asList("-Xmx128m", "-Djdk.attach.allowAttachSelf=true"),
                                          "lvtest.heap.HistogramWhenLoaded", "attach", JvmRun.lib());
        expectClean(attach, "OK histogram after attach");
        JvmRun.Result agent = JvmRun.run(options(), "lvtest.heap.HistogramWhenLoaded", "agentpath", JvmRun.lib());
        expectClean(agent, "OK histogram after agentpath");
        // Control: without the library the native cannot be bound.
        JvmRun.Result none = JvmRun.run(Arrays.asList("-Xmx128m"), "lvtest.heap.HistogramWhenLoaded", "none", JvmRun.lib());
        none.check(none.exit != 0 && none.err.contains("UnsatisfiedLinkError"), "control run bound the native");
    }

    static void largeHeap() {
        // The sanitized build walks more slowly; a smaller heap shows the same.
        int objects = JvmRun.sanitized() ? 2_000_000 : 10_000_000;
        JvmRun.Result r = JvmRun.run(options("-Xmx768m", "-Xms768m"), "lvtest.heap.LargeHeapHistogram",
                                     String.valueOf(objects));
        expectClean(r, "OK " + objects + " objects counted", "OK heap total is the sum of the class lines");
    }

    // 100 000 generated classes, more than HotSpot grants local-reference
    // room for in one request: every class listed and, under -Xcheck:jni, no
    // warning on either stream. Control: the same classes without the agent.
    static void manyClasses() {
        JvmRun.Result r = JvmRun.run(options("-Xmx512m"), "lvtest.heap.ManyClassesHistogram", "100000");
        expectClean(r, "OK 100000 classes defined", "OK every generated class listed");
        JvmRun.Result none = JvmRun.run(Arrays.asList("-Xmx512m"), "lvtest.heap.ManyClassesHistogram", "100000", "define-only");
        expectClean(none, "OK 100000 classes defined");
        none.check(!none.out.contains("OK every generated class listed"), "control run asked for a histogram");
    }

    // Through the MXBean as a JMX client sees it, with the agent on the
    // command line and attached to a running VM.
    static void methodNames() {
        String[] lines = {"OK method dictionary from JVMTI", "OK every listed pointer resolves",
                          "OK names as reflection gives them", "OK unlisted pointers refused"};
        expectClean(JvmRun.run(options(), "lvtest.heap.MethodNamesLikeReflection"), lines);
        expectClean(JvmRun.run(Arrays.asList("-Xmx256m", "-Djdk.attach.allowAttachSelf=true"),
                               "lvtest.heap.MethodNamesLikeReflection", "attach", JvmRun.lib()), lines);
    }

    static void methodDictionary() {
        JvmRun.Result r = JvmRun.run(options(), "lvtest.heap.MethodDictionaryOnHotSpot");
        expectClean(r, "OK getMethodID present", "OK getMethodID missing throws NoSuchMethodError",
                    "OK no name resolution on this VM", "OK arrays untouched");
    }
}
