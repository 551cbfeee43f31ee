package com.velmor.java.diagnostics.lumivane.agent.metrics;

import com.velmor.java.diagnostics.lumivane.agent.wire.MetricsWriter;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import javax.management.Attribute;
import javax.management.AttributeList;
import javax.management.MBeanAttributeInfo;
import javax.management.MBeanServer;
import javax.management.MalformedObjectNameException;
import javax.management.ObjectName;
import javax.management.openmbean.CompositeData;

/**
 * The application's own MBeans that the option metricsBeans names (ObjectName
 * patterns, ';' between them): every numeric attribute (booleans as 0 and 1,
 * the numeric items of a composite attribute as ATTR_ITEM) as a sample named
 * the way the JMX exporter's default rule names it, in lower snake case:
 * domain, the value of the key "type" (or of the first key), attribute; the
 * ObjectName's other keys are the labels. An attribute whose descriptor says
 * metricType=counter is a counter, its name ending in _total; every other is
 * a gauge. One scrape reads at most {@value #MAX_SERIES} series; the beans it
 * leaves unread are counted in lumivane_metrics_beans_unread, the one warning
 * series, so that a pattern that matches too much never makes a scrape
 * unbounded; the beans of the first patterns are read first.
 */
public final class BeanFamilies {
    public static final int MAX_SERIES = 2000;

    private record Family(String type, String help, List<String[]> labels, List<Double> values) {}

    /**
     * A bean's readable attributes with what their samples are called, worked
     * out once: {@code metric} the name (for a composite, the prefix of its
     * items'), {@code counter} whether the descriptor says so.
     */
    private record Bean(String[] names, String[] metric, boolean[] counter, String[] help, String[] labels, String labelKey) {}

    private final List<ObjectName> patterns;
    private final MBeanServer server;
    // The attributes of each bean seen, kept from one scrape to the next: reading a bean's info costs more than its values.
    private Map<ObjectName, Bean> known = new HashMap<>();

    private BeanFamilies(List<ObjectName> patterns) {
        this.patterns = patterns;
        this.server = ManagementFactory.getPlatformMBeanServer();
    }

    /** The patterns of an option value, or IllegalArgumentException naming the one that is no ObjectName pattern. */
    public static BeanFamilies parse(String value) {
        List<ObjectName> p = new ArrayList<>();
        for (String s : value.split(";")) {
            String t = s.trim();
            if (t.isEmpty()) continue;
            try {
                p.add(new ObjectName(t));
            } catch (MalformedObjectNameException e) {
                throw new IllegalArgumentException("not an ObjectName pattern: " + t + " (" + e.getMessage() + ")");
            }
        }
        if (p.isEmpty()) throw new IllegalArgumentException("no ObjectName pattern");
        return new BeanFamilies(List.copyOf(p));
    }

    public List<ObjectName> patterns() { return patterns; }

    public synchronized void write(MetricsWriter w) {
        // The patterns in their order, each one's beans in name order: when the bound is reached, the first patterns were read.
        Set<ObjectName> names = new java.util.LinkedHashSet<>();
        for (ObjectName p : patterns) names.addAll(new TreeSet<>(server.queryNames(p, null)));
        Map<String, Family> families = new LinkedHashMap<>();
        Set<String> seen = new HashSet<>();
        Map<ObjectName, Bean> now = new HashMap<>();
        int series = 0;
        int unread = 0;
        for (ObjectName n : names) {
            if (series >= MAX_SERIES) {
                unread++;
                continue;
            }
            Bean b = known.get(n);
            try {
                if (b == null) b = describe(n);
                now.put(n, b);
                if (b.names.length == 0) continue;
                AttributeList values = server.getAttributes(n, b.names);
                series += add(families, seen, n, b, values, MAX_SERIES - series);
            } catch (Exception | LinkageError e) {
                // A bean that went away or whose getters fail is left out of this scrape.
            }
        }
        known = now;
        for (Map.Entry<String, Family> e : families.entrySet()) {
            Family f = e.getValue();
            w.family(e.getKey(), f.type, null, f.help);
            for (int i = 0; i < f.values.size(); i++) w.sample(e.getKey(), f.values.get(i), f.labels.get(i));
        }
        w.family("lumivane_metrics_beans_unread", "gauge", null, "MBeans matching metricsBeans left unread because the scrape reached its bound of "
                 + MAX_SERIES + " series").sample("lumivane_metrics_beans_unread", unread);
    }

    private Bean describe(ObjectName n) throws Exception {
        List<String> names = new ArrayList<>();
        List<String> metric = new ArrayList<>();
        List<Boolean> counter = new ArrayList<>();
        List<String> help = new ArrayList<>();
        String prefix = prefix(n);
        for (MBeanAttributeInfo a : server.getMBeanInfo(n).getAttributes()) {
            if (!a.isReadable()) continue;
            String t = a.getType();
            if (t.equals("java.lang.String") || t.startsWith("[")) continue;
            Object kind = a.getDescriptor() == null ? null : a.getDescriptor().getFieldValue("metricType");
            names.add(a.getName());
            metric.add(prefix + "_" + snake(a.getName()));
            counter.add(kind != null && kind.toString().equalsIgnoreCase("counter"));
            String d = a.getDescription();
            help.add(d == null || d.isEmpty() || d.equals(a.getName()) ? "Attribute " + a.getName() + " of " + n.getDomain() + ":" + typeKey(n) : d);
        }
        boolean[] c = new boolean[counter.size()];
        for (int i = 0; i < c.length; i++) c[i] = counter.get(i);
        String[] labels = labels(n);
        return new Bean(names.toArray(new String[0]), metric.toArray(new String[0]), c, help.toArray(new String[0]), labels,
                        String.join("\u0000", labels));
    }

    private static int add(Map<String, Family> families, Set<String> seen, ObjectName n, Bean b, AttributeList values, int room) {
        int added = 0;
        int at = 0;
        for (Attribute a : values.asList()) {
            // getAttributes answers the attributes it could read, as a rule in the order asked.
            int k = indexOf(b.names, a.getName(), at);
            if (k < 0) continue;
            at = k + 1;
            if (a.getValue() instanceof CompositeData) {
                CompositeData c = (CompositeData) a.getValue();
                for (String item : new TreeSet<>(c.getCompositeType().keySet())) {
                    if (added >= room) return added;
                    Double v = number(c.get(item));
                    if (v != null && put(families, seen, b.metric[k] + "_" + snake(item), "gauge", b.help[k], b, v)) added++;
                }
                continue;
            }
            if (added >= room) return added;
            Double v = number(a.getValue());
            if (v == null) continue;
            boolean counter = b.counter[k];
            if (put(families, seen, counter ? b.metric[k] + "_total" : b.metric[k], counter ? "counter" : "gauge", b.help[k], b, v)) added++;
        }
        return added;
    }

    private static int indexOf(String[] names, String name, int from) {
        for (int i = from; i < names.length; i++) if (names[i].equals(name)) return i;
        for (int i = 0; i < from && i < names.length; i++) if (names[i].equals(name)) return i;
        return -1;
    }

    private static boolean put(Map<String, Family> families, Set<String> seen, String name, String type, String help, Bean b, double v) {
        Family f = families.computeIfAbsent(name, k -> new Family(type, help, new ArrayList<>(), new ArrayList<>()));
        // One name is one type; and one series is written once.
        if (!f.type.equals(type) || !seen.add(name + "\u0000" + b.labelKey)) return false;
        f.labels.add(b.labels);
        f.values.add(v);
        return true;
    }

    private static Double number(Object o) {
        if (o instanceof Number) return ((Number) o).doubleValue();
        if (o instanceof Boolean) return ((Boolean) o) ? 1.0 : 0.0;
        return null;
    }

    /** The key that names the family: "type" where the name has it, else the first key as the name lists them. */
    private static String typeKey(ObjectName n) {
        if (n.getKeyProperty("type") != null) return "type";
        String list = n.getKeyPropertyListString();
        int eq = list.indexOf('=');
        return eq < 0 ? "" : list.substring(0, eq);
    }

    private static String prefix(ObjectName n) {
        String key = typeKey(n);
        String v = key.isEmpty() ? null : n.getKeyProperty(key);
        return snake(n.getDomain()) + (v == null ? "" : "_" + snake(unquote(v)));
    }

    private static String[] labels(ObjectName n) {
        String key = typeKey(n);
        List<String> out = new ArrayList<>();
        // The keys in the order the name lists them, as the exporter gives them.
        for (String pair : splitKeys(n.getKeyPropertyListString())) {
            int eq = pair.indexOf('=');
            if (eq < 0) continue;
            String k = pair.substring(0, eq);
            if (k.equals(key)) continue;
            String label = snake(k);
            if (label.startsWith("__") || label.isEmpty()) label = "key_" + label;
            out.add(label);
            out.add(n.getKeyProperty(k));
        }
        return out.toArray(new String[0]);
    }

    /** Key=value pairs of a key list, where a quoted value may hold commas. */
    private static List<String> splitKeys(String list) {
        List<String> out = new ArrayList<>();
        StringBuilder cur = new StringBuilder();
        boolean quoted = false;
        for (int i = 0; i < list.length(); i++) {
            char c = list.charAt(i);
            if (quoted && c == '\\' && i + 1 < list.length()) {
                cur.append(c).append(list.charAt(++i));
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) {
                out.add(cur.toString());
                cur.setLength(0);
            } else {
                cur.append(c);
            }
        }
        if (cur.length() > 0) out.add(cur.toString());
        return out;
    }

    private static String unquote(String v) {
        return v.length() >= 2 && v.startsWith("\"") && v.endsWith("\"") ? ObjectName.unquote(v) : v;
    }

    /** Lower snake case of a JMX name: "GlobalRequestProcessor" → "global_request_processor"; anything else than [a-z0-9] becomes "_". */
    static String snake(String s) {
        StringBuilder b = new StringBuilder(s.length() + 8);
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (Character.isUpperCase(c) && c < 128) {
                boolean prevLower = i > 0 && (Character.isLowerCase(s.charAt(i - 1)) || Character.isDigit(s.charAt(i - 1)));
                boolean nextLower = i + 1 < s.length() && Character.isLowerCase(s.charAt(i + 1)) && i > 0 && Character.isUpperCase(s.charAt(i - 1));
                if ((prevLower || nextLower) && b.length() > 0 && b.charAt(b.length() - 1) != '_') b.append('_');
                b.append(Character.toLowerCase(c));
            } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                b.append(c);
            } else if (b.length() > 0 && b.charAt(b.length() - 1) != '_') {
                b.append('_');
            }
        }
        while (b.length() > 0 && b.charAt(b.length() - 1) == '_') b.setLength(b.length() - 1);
        if (b.length() == 0 || Character.isDigit(b.charAt(0))) b.insert(0, '_');
        return b.toString();
    }
}
