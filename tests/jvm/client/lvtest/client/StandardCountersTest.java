package lvtest.client;

import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/**
 * Memory counters on a standard VM: with Native Memory Tracking every
 * category of `jcmd VM.native_memory summary`, with its reserved and
 * committed bytes; without it the platform MXBeans' tree and the line saying
 * how to see everything. Both as a tree whose links hold together.
 */
public final class StandardCountersTest {
    static final Pattern JCMD_CATEGORY = Pattern.compile("^-\\s+(.+?) \\(reserved=(\\d+), committed=(\\d+)", Pattern.MULTILINE);

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Child c = Child.plain("lvtest.client.GcApp", "-XX:NativeMemoryTracking=summary")) {
            String pid = c.pidText();
            Map<String, Object> doc = Json.object(Json.parse(Client.ok(pid, "counters", "--json").out));
            JvmRun.Result jcmd = Child.tool("jcmd", pid, "VM.native_memory", "summary", "scale=b");
            jcmd.assertExit(0);
            JvmRun.check("NATIVE_MEMORY_TRACKING".equals(doc.get("source")), "source " + doc.get("source"));
            JvmRun.check(Json.array(doc.get("counterNames")).equals(List.of("RESERVED", "COMMITTED", "MALLOC", "MMAP COMMITTED")),
                         "counter names " + doc.get("counterNames"));
            List<Object> cats = Json.array(doc.get("categories"));
            tree(cats);
            Map<String, Map<String, Object>> byName = new HashMap<>();
            for (Object o : cats) byName.put((String) Json.object(o).get("name"), Json.object(o));
            JvmRun.check("Total".equals(Json.object(cats.get(0)).get("name")), "no Total first");
            Matcher m = JCMD_CATEGORY.matcher(jcmd.out);
            int seen = 0;
            while (m.find()) {
                seen++;
                Map<String, Object> ours = byName.get(m.group(1).trim());
                jcmd.check(ours != null, "category " + m.group(1) + " missing from " + byName.keySet());
                close(m.group(1), "reserved", Long.parseLong(m.group(2)), Json.number(ours.get("counter1")));
                close(m.group(1), "committed", Long.parseLong(m.group(3)), Json.number(ours.get("counter2")));
                JvmRun.check(Json.number(ours.get("link1")) == 0, m.group(1) + " is not under Total");
                // The heap's reservation never moves: equal to the byte.
                if (m.group(1).trim().equals("Java Heap")) {
                    JvmRun.check(Json.number(ours.get("counter1")) == Long.parseLong(m.group(2)), "Java Heap reserved " + ours);
                }
            }
            JvmRun.check(seen >= 10 && cats.size() == seen + 1, seen + " categories from jcmd, " + cats.size() + " ours");
            Map<String, Object> heap = byName.get("Java Heap");
            JvmRun.check(Json.number(heap.get("counter4")) == Json.number(heap.get("counter2")), "heap mmap committed " + heap);

            JvmRun.Result text = Client.ok(pid, "counters");
            text.check(text.outLines().get(1).equals("source: the VM's Native Memory Tracking (VM.native_memory summary)"),
                       "source line " + text.outLines().get(1));
            text.check(text.outLines().get(2).matches(" +# +CATEGORY +RESERVED +COMMITTED +MALLOC +MMAP COMMITTED +LINKS"),
                       "header " + text.outLines().get(2));
            c.quit();
        }
        try (Child c = Child.withAgent("lvtest.client.GcApp")) {
            String pid = c.pidText();
            Map<String, Object> doc = Json.object(Json.parse(Client.ok(pid, "counters", "--json").out));
            JvmRun.check("PLATFORM_MXBEANS".equals(doc.get("source")), "source " + doc.get("source"));
            List<Object> cats = Json.array(doc.get("categories"));
            tree(cats);
            List<String> names = cats.stream().map(o -> (String) Json.object(o).get("name")).toList();
            JvmRun.check(names.containsAll(List.of("Heap", "Non-heap", "Metaspace", "Buffer pools", "direct", "mapped", "Threads")),
                         "categories " + names);
            Map<String, Object> threads = Json.object(cats.get(names.indexOf("Threads")));
            JvmRun.check(Json.number(threads.get("counter4")) >= 5 && Json.number(threads.get("counter1")) == -1,
                         "threads " + threads);
            JvmRun.Result text = Client.ok(pid, "counters");
            text.check(text.outLines().get(2).equals("the VM runs without Native Memory Tracking: start it with"
                                                     + " -XX:NativeMemoryTracking=summary to see every native memory category"),
                       "no line on how to see more");
            c.quit();
        }
        System.out.println("memory counters on a standard VM: ok");
    }

    /** Each category's first link is its parent, the second its first child, the third its next sibling. */
    static void tree(List<Object> cats) {
        for (int i = 0; i < cats.size(); i++) {
            Map<String, Object> c = Json.object(cats.get(i));
            long parent = Json.number(c.get("link1"));
            long child = Json.number(c.get("link2"));
            long next = Json.number(c.get("link3"));
            JvmRun.check(parent < i && parent >= -1, "parent of " + c);
            if (child >= 0) JvmRun.check(Json.number(Json.object(cats.get((int) child)).get("link1")) == i, "child of " + c);
            if (next >= 0) JvmRun.check(Json.number(Json.object(cats.get((int) next)).get("link1")) == parent, "sibling of " + c);
        }
    }

    /**
     * Figures taken a moment apart: within 5 % or 16 MiB (the arena chunk
     * pool alone can move by megabytes between two commands); the big
     * categories (heap, class space, code cache) thus tell every column apart.
     */
    static void close(String category, String what, long jcmd, long ours) {
        long diff = Math.abs(jcmd - ours);
        JvmRun.check(diff <= Math.max(jcmd / 20, 16L << 20), category + " " + what + ": jcmd " + jcmd + ", ours " + ours);
    }
}
