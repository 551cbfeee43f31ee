package lvtest.heap;

import static lvtest.JvmRun.check;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramProvider;
import java.lang.management.ManagementFactory;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.management.ObjectName;

/** The agent's histogram and the JDK's, both keyed by the JDK's class names. */
final class Histograms {
    private Histograms() {}

    static ClassHistogramParser.Histogram agent() {
        String text = ClassHistogramProvider.getClassHistogram();
        check(text != null, "no histogram");
        return ClassHistogramParser.parse(text);
    }

    /** "Ljava/lang/String;" and "[Ljava/lang/String;" as the JDK prints them. */
    static String jdkName(String signature) {
        String s = signature.startsWith("L") ? signature.substring(1, signature.length() - 1) : signature;
        return s.replace('/', '.');
    }

    /** Class name to {objects, bytes}, from the agent's report (classes without objects left out). */
    static Map<String, long[]> byName(ClassHistogramParser.Histogram h) {
        Map<String, long[]> m = new HashMap<>();
        for (ClassHistogramParser.ClassRecord r : h.classes) {
            if (r.objects > 0) m.put(jdkName(r.signature), new long[] {r.objects, r.bytes});
        }
        return m;
    }

    static long sumOfLines(ClassHistogramParser.Histogram h) {
        long sum = 0;
        for (ClassHistogramParser.ClassRecord r : h.classes) sum += r.bytes;
        return sum;
    }

    /** The JDK's own histogram (gcClassHistogram; without options it collects first: live objects). */
    static Map<String, long[]> jdk(String... options) throws Exception {
        String text = (String) ManagementFactory.getPlatformMBeanServer().invoke(
            new ObjectName("com.sun.management:type=DiagnosticCommand"), "gcClassHistogram",
            new Object[] {options}, new String[] {String[].class.getName()});
        Map<String, long[]> m = new HashMap<>();
        Matcher x = Pattern.compile("(?m)^\\s*\\d+:\\s+(\\d+)\\s+(\\d+)\\s+(\\S+)").matcher(text);
        while (x.find()) m.put(x.group(3).replace('/', '.'), new long[] {Long.parseLong(x.group(1)), Long.parseLong(x.group(2))});
        check(!m.isEmpty(), "JDK histogram not understood:\n" + text);
        return m;
    }
}
