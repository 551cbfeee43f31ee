package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Durations;
import com.velmor.java.diagnostics.lumivane.agent.engines.EscapeBarrierRisk;
import com.velmor.java.diagnostics.lumivane.agent.metrics.BeanFamilies;
import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsAddress;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The agent options text: comma-separated {@code key[=value]} items. The
 * library reads "countDroppedBuffers" itself; the Java half reads the rest.
 * Unknown keys and bad values are collected as warnings, never fatal: the
 * agent then runs with its defaults.
 *
 * <ul>
 * <li>{@code countDroppedBuffers}: the library counts lost trace deliveries and prints them at unload.
 *     The library switches counting on wherever the word stands in the text, so the word
 *     alone is the option: it takes no value, and a value is refused with a warning
 *     (counting stays on, as the library has it).</li>
 * <li>{@code threads=auto|native|jmx}: source of the thread report. auto (default) uses the
 *     library's report and falls back to the VM's ThreadMXBean for good once the library
 *     answers null; native never falls back; jmx never calls the library.</li>
 * <li>{@code contended=on|off}: whether the library's thread report names the monitor each
 *     thread waits to enter (default on).</li>
 * <li>{@code traceBufferBytes=N}: byte budget of the trace buffer pool (default 4194304).</li>
 * <li>{@code traceBufferLength=N}: length of one VM trace buffer (default 65536).</li>
 * <li>{@code metrics=PORT} or {@code metrics=ADDR:PORT}: serve the Prometheus metrics at
 *     /metrics on that port (of the loopback address when none is given); none by default.</li>
 * <li>{@code lockThreshold=DURATION}: on a standard VM, contended entries and waits shorter than
 *     this are not recorded (default 1ms; 0 records every one; e.g. 500us, 10ms).</li>
 * <li>{@code metricsTokenFile=FILE}: scrapes must carry the token in FILE as a bearer token;
 *     needed for an address other than loopback.</li>
 * <li>{@code unsafeOnThisVm}: the agent's explicit choices that enter HotSpot's escape barrier
 *     (threads=native, the heap walk asked for by name) are made also where the barrier can
 *     crash this VM (escape analysis on, or a JVMCI compiler), instead of being refused. The
 *     automatic choices keep off them all the same.</li>
 * <li>{@code metricsBeans=PATTERN[;PATTERN...]}: the application's MBeans whose numeric
 *     attributes the metrics also export (ObjectName patterns). A pattern's own commas stay as
 *     they are: the items after it that are "*" or name an ObjectName key rather than an option
 *     belong to it.</li>
 * <li>{@code verbose}: the Java half says on the VM's standard error when it starts and what it
 *     gives up (off by default: the agent is silent in normal use).</li>
 * </ul>
 * The lumivane client adds items of its own when it loads the agent, which {@link #shownText()}
 * leaves out: {@code launchId=ID} (tells its launch from a concurrent client's),
 * {@code channelDir=DIR} (a writable folder for the channel when /tmp is not) and
 * {@code agentJar=PATH} (read by the library: the jar to put on the class path).
 */
public record AgentOptions(String text, boolean countDroppedBuffers, Threads.Mode threadSource,
                           boolean contendedMonitors, long traceBufferBytes, int traceBufferLength,
                           long lockThresholdNanos, List<String> unknownKeys, List<String> badValues,
                           MetricsAddress metrics, boolean verbose, boolean unsafeOnThisVm, String launchId, String channelDir, List<String> keys,
                           BeanFamilies beans) {

    /** Keys that the lumivane client adds for itself; not part of the options a user gave. */
    static final List<String> CLIENT_KEYS = List.of("launchId", "channelDir", "agentJar");

    public static final long DEFAULT_TRACE_BUFFER_BYTES = 4L << 20;
    private static final String COUNT_DROPPED_BUFFERS = "countDroppedBuffers";
    public static final int DEFAULT_TRACE_BUFFER_LENGTH = 64 << 10;
    /**
     * Lock events shorter than this are not recorded by default: the shortest
     * that keeps a fair lock handed over 120 000 times a second at 0.97 of its
     * throughput or more while sampling (bench_jvm_locks), and never above
     * 1 ms so that a wait of 1 ms or more is always seen.
     */
    public static final long DEFAULT_LOCK_THRESHOLD_NANOS = 1_000_000L;

    /** Every key an item may have; an item after metricsBeans with another key is part of its patterns. */
    private static final java.util.Set<String> KEYS = java.util.Set.of(
        COUNT_DROPPED_BUFFERS, "threads", "contended", "traceBufferBytes", "traceBufferLength", "metrics", "lockThreshold",
        "metricsTokenFile", "metricsBeans", "verbose", "unsafeOnThisVm", "launchId", "channelDir", "agentJar");

    /** The items of an options text: split at commas, but for those inside metricsBeans's patterns. */
    static List<String> items(String text) {
        List<String> out = new ArrayList<>();
        boolean inBeans = false;
        for (String raw : text.split(",")) {
            String item = raw.trim();
            int eq = item.indexOf('=');
            String key = eq < 0 ? item : item.substring(0, eq).trim();
            if (inBeans && !item.isEmpty() && (item.equals("*") || (eq > 0 && !KEYS.contains(key)))) {
                out.set(out.size() - 1, out.get(out.size() - 1) + "," + item);
                continue;
            }
            inBeans = key.equals("metricsBeans");
            out.add(item);
        }
        return out;
    }

    public AgentOptions {
        unknownKeys = List.copyOf(unknownKeys);
        badValues = List.copyOf(badValues);
        keys = List.copyOf(keys);
    }

    /** The defaults, as for an empty options text. */
    public static AgentOptions defaults() { return parse(""); }

    /** Parses an options text; null counts as empty. */
    public static AgentOptions parse(String text) {
        String t = text == null ? "" : text;
        // The library's own rule: the word anywhere in the text.
        boolean count = t.contains(COUNT_DROPPED_BUFFERS);
        Threads.Mode source = Threads.Mode.AUTO;
        boolean contended = true;
        long poolBytes = DEFAULT_TRACE_BUFFER_BYTES;
        int bufferLength = DEFAULT_TRACE_BUFFER_LENGTH;
        MetricsAddress metrics = null;
        long lockThreshold = DEFAULT_LOCK_THRESHOLD_NANOS;
        String metricsTokenFile = null;
        boolean verbose = false;
        boolean unsafe = false;
        String launchId = null;
        String channelDir = null;
        List<String> keys = new ArrayList<>();
        List<String> unknown = new ArrayList<>();
        List<String> bad = new ArrayList<>();
        BeanFamilies beans = null;
        for (String item : items(t)) {
            if (item.isEmpty()) continue;
            int eq = item.indexOf('=');
            String key = eq < 0 ? item : item.substring(0, eq).trim();
            String value = eq < 0 ? null : item.substring(eq + 1).trim();
            if (!keys.contains(key)) keys.add(key);
            switch (key) {
                case COUNT_DROPPED_BUFFERS:
                    if (value != null) bad.add(item);
                    break;
                case "threads":
                    Threads.Mode s = value == null ? null : sourceOf(value);
                    if (s == null) bad.add(item);
                    else source = s;
                    break;
                case "contended":
                    if (value == null || isOn(value)) contended = true;
                    else if (isOff(value)) contended = false;
                    else bad.add(item);
                    break;
                case "traceBufferBytes":
                    long b = positive(value);
                    if (b < 0) bad.add(item);
                    else poolBytes = b;
                    break;
                case "traceBufferLength":
                    long l = positive(value);
                    if (l < 0 || l > Integer.MAX_VALUE - 12) bad.add(item);
                    else bufferLength = (int) l;
                    break;
                case "metrics":
                    MetricsAddress m = MetricsAddress.parse(value);
                    if (m == null) bad.add(item);
                    else metrics = m;
                    break;
                case "lockThreshold":
                    long n = Durations.nanos(value);
                    if (n < 0) bad.add(item);
                    else lockThreshold = n;
                    break;
                case "metricsTokenFile":
                    if (value == null || value.isEmpty()) bad.add(item);
                    else metricsTokenFile = value;
                    break;
                case "metricsBeans":
                    try {
                        beans = value == null ? null : BeanFamilies.parse(value);
                    } catch (IllegalArgumentException e) {
                        beans = null;
                    }
                    if (beans == null) bad.add(item);
                    break;
                case "verbose":
                    if (value == null || isOn(value)) verbose = true;
                    else if (isOff(value)) verbose = false;
                    else bad.add(item);
                    break;
                case EscapeBarrierRisk.AGENT_OPTION:
                    if (value == null || isOn(value)) unsafe = true;
                    else if (isOff(value)) unsafe = false;
                    else bad.add(item);
                    break;
                case "launchId":
                    if (value == null || value.isEmpty()) bad.add(item);
                    else launchId = value;
                    break;
                case "channelDir":
                    if (value == null || !value.startsWith("/")) bad.add(item);
                    else channelDir = value;
                    break;
                case "agentJar":
                    break;
                default:
                    // An item without a name is shown whole, so the warning names something.
                    unknown.add(key.isEmpty() ? item + " (no name before '=')" : key);
            }
        }
        if (metrics != null && metricsTokenFile != null) metrics = metrics.withTokenFile(metricsTokenFile);
        return new AgentOptions(t, count, source, contended, poolBytes, bufferLength, lockThreshold,
                                Collections.unmodifiableList(unknown), Collections.unmodifiableList(bad), metrics,
                                verbose, unsafe, launchId, channelDir, keys, beans);
    }

    /**
     * {@code base} with the items of {@code update}: an item of a key that
     * {@code base} has takes that item's place, the others follow in order.
     */
    public static String merge(String base, String update) {
        java.util.LinkedHashMap<String, String> items = new java.util.LinkedHashMap<>();
        for (String t : new String[] {base == null ? "" : base, update == null ? "" : update}) {
            for (String item : items(t)) {
                if (item.isEmpty()) continue;
                int eq = item.indexOf('=');
                items.put(eq < 0 ? item : item.substring(0, eq).trim(), item);
            }
        }
        return String.join(",", items.values());
    }

    /** The text without the items the client adds for itself. */
    public String shownText() {
        List<String> kept = new ArrayList<>();
        for (String item : items(text)) {
            int eq = item.indexOf('=');
            String key = eq < 0 ? item : item.substring(0, eq).trim();
            if (!item.isEmpty() && !CLIENT_KEYS.contains(key)) kept.add(item);
        }
        return String.join(",", kept);
    }

    /** The warning lines to print for this text: at most one for unknown keys, one per bad value. */
    public List<String> warnings() {
        List<String> w = new ArrayList<>();
        if (!unknownKeys.isEmpty()) w.add("ignoring unknown option" + (unknownKeys.size() > 1 ? "s " : " ") + String.join(", ", unknownKeys));
        for (String b : badValues) w.add("ignoring bad option value " + b);
        return w;
    }

    private static boolean isOn(String v) { return v.equals("on") || v.equals("true") || v.equals("yes") || v.equals("1"); }

    private static boolean isOff(String v) { return v.equals("off") || v.equals("false") || v.equals("no") || v.equals("0"); }

    private static Threads.Mode sourceOf(String v) {
        return switch (v) {
            case "auto" -> Threads.Mode.AUTO;
            case "native" -> Threads.Mode.NATIVE;
            case "jmx" -> Threads.Mode.JMX;
            default -> null;
        };
    }

    private static long positive(String v) {
        if (v == null) return -1;
        try {
            long n = Long.parseLong(v);
            return n > 0 ? n : -1;
        } catch (NumberFormatException e) {
            return -1;
        }
    }
}
