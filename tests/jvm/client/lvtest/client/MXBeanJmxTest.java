package lvtest.client;

import com.sun.tools.attach.VirtualMachine;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.lang.management.ManagementFactory;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import javax.management.JMX;
import javax.management.MBeanAttributeInfo;
import javax.management.MBeanOperationInfo;
import javax.management.MBeanServerConnection;
import javax.management.ObjectName;
import javax.management.RuntimeMBeanException;
import javax.management.openmbean.CompositeData;
import javax.management.remote.JMXConnector;
import javax.management.remote.JMXConnectorFactory;
import javax.management.remote.JMXServiceURL;
import lvtest.JvmRun;

/**
 * The MXBean read over a JMX connection from this (separate) VM, as a generic
 * JMX client sees it (open types only) and through a typed proxy; then a
 * repeated launch in the same VM keeps the one MXBean working with the new
 * options.
 */
public final class MXBeanJmxTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        // Escape analysis off, so that threads=native is taken (see EscapeBarrierTest for where it is refused).
        try (Sample s = Sample.withAgent("contended=on,threads=native", "-XX:-DoEscapeAnalysis")) {
            VirtualMachine vm = VirtualMachine.attach(Long.toString(s.pid));
            String address = vm.startLocalManagementAgent();
            try (JMXConnector c = JMXConnectorFactory.connect(new JMXServiceURL(address))) {
                MBeanServerConnection conn = c.getMBeanServerConnection();
                ObjectName name = new ObjectName(LumivaneMXBean.OBJECT_NAME);
                JvmRun.check(conn.queryNames(new ObjectName("com.velmor.lumivane:*"), null).equals(Set.of(name)),
                             "one MXBean expected");

                // Generic client: attributes and operations in open types.
                JvmRun.check(((String) conn.getAttribute(name, "NativeLibraryVersion")).length() == 20, "version text");
                CompositeData threads = (CompositeData) conn.getAttribute(name, "Threads");
                JvmRun.check("NATIVE".equals(threads.get("source")), "source " + threads.get("source"));
                boolean waiter = false;
                for (CompositeData t : (CompositeData[]) threads.get("threads")) {
                    if ("lv-waiter".equals(t.get("name"))) waiter = "OBJECT WAIT".equals(t.get("state"));
                }
                JvmRun.check(waiter, "lv-waiter not in OBJECT WAIT");
                CompositeData h = (CompositeData) conn.invoke(name, "classHistogram", new Object[] {5}, new String[] {"int"});
                JvmRun.check(((CompositeData[]) h.get("classes")).length == 5 && (Integer) h.get("classCount") > 100,
                             "histogram of 5 classes");
                CompositeData proc = (CompositeData) conn.getAttribute(name, "ProcessFigures");
                JvmRun.check((Long) proc.get("physicalMemoryBytes") > 0, "no resident size");
                // The heap figures are the target's own MemoryMXBean's: its maximum does not move.
                CompositeData heap = (CompositeData) conn.getAttribute(new ObjectName(ManagementFactory.MEMORY_MXBEAN_NAME),
                                                                       "HeapMemoryUsage");
                JvmRun.check(proc.get("heapMaxBytes").equals(heap.get("max")),
                             "heap maximum " + proc.get("heapMaxBytes") + ", the MemoryMXBean's " + heap.get("max"));
                JvmRun.check((Long) proc.get("residentAnonymousBytes") > 0, "no anonymous resident size");
                // Without the vendor extension the counters come from the platform MXBeans, and each
                // feature's source is an attribute.
                CompositeData[] counters = (CompositeData[]) conn.getAttribute(name, "MemoryCounters");
                JvmRun.check(counters.length > 5 && "Heap".equals(counters[0].get("name")), "memory counters");
                CompositeData report = (CompositeData) conn.getAttribute(name, "MemoryReport");
                JvmRun.check("PLATFORM_MXBEANS".equals(report.get("source")) && ((String) report.get("note")).contains(
                    "-XX:NativeMemoryTracking=summary"), "memory report " + report);
                for (String[] a : new String[][] {{"LockSource", "JFR"}, {"VerboseGCSource", "UNIFIED_LOGGING"},
                                                  {"TraceSource", "JFR"}, {"MemoryCountersSource", "PLATFORM_MXBEANS"},
                                                  {"DumpOptionsSource", "HOTSPOT_DIAGNOSTIC_MXBEAN"}}) {
                    JvmRun.check(a[1].equals(conn.getAttribute(name, a[0])), a[0] + " " + conn.getAttribute(name, a[0]));
                }
                try {
                    conn.invoke(name, "traceMetadata", new Object[0], new String[0]);
                    throw new AssertionError("a trace stream on HotSpot");
                } catch (javax.management.MBeanException | RuntimeMBeanException e) {
                    JvmRun.check(e.getCause() instanceof UnsupportedOperationException
                                 && e.getCause().getMessage().equals("trace data is not offered by this VM"),
                                 "not-offered answer: " + e.getCause());
                }
                Set<String> ops = new HashSet<>();
                for (MBeanOperationInfo o : conn.getMBeanInfo(name).getOperations()) ops.add(o.getName());
                JvmRun.check(ops.containsAll(List.of("classHistogram", "sampleLocks", "startVerboseGC", "stopVerboseGC",
                                                     "resetDumpOptions", "startTrace", "drainTrace", "resolveMethods",
                                                     "sampleLocksAbove", "startTraceRecording", "traceRecordingState")),
                             "operations: " + ops);
                // The thread dump in open types: rows, the frame texts once, stacks as their indexes.
                CompositeData dump = (CompositeData) conn.invoke(name, "getThreadDump", new Object[] {0, false},
                                                                 new String[] {"int", "boolean"});
                JvmRun.check(Boolean.FALSE.equals(dump.get("synchronizers")), "synchronizers asked: " + dump.get("synchronizers"));
                CompositeData asked = (CompositeData) conn.invoke(name, "getThreadDump", new Object[] {1, true},
                                                                  new String[] {"int", "boolean"});
                JvmRun.check(Boolean.TRUE.equals(asked.get("synchronizers")), "synchronizers not asked: " + asked.get("synchronizers"));
                String[] frameTexts = (String[]) dump.get("frames");
                boolean waiterStack = false;
                for (CompositeData st : (CompositeData[]) dump.get("stacks")) {
                    if (!"lv-waiter".equals(st.get("name"))) continue;
                    int[] ids = (int[]) st.get("frames");
                    waiterStack = ids.length > 0 && frameTexts[ids[0]].startsWith("java.lang.Object.wait")
                                  && ((CompositeData[]) st.get("locks")).length > 0;
                }
                JvmRun.check(waiterStack, "no lv-waiter stack in Object.wait with its lock line");
                JvmRun.check("NATIVE".equals(((CompositeData) dump.get("report")).get("source")), "dump rows not the library's");
                boolean dumpWritable = false;
                for (MBeanAttributeInfo a : conn.getMBeanInfo(name).getAttributes()) {
                    if (a.getName().equals("DumpOptions")) dumpWritable = a.isWritable();
                }
                JvmRun.check(dumpWritable, "DumpOptions is not a writable attribute");

                // Typed proxy.
                LumivaneMXBean bean = JMX.newMXBeanProxy(conn, name, LumivaneMXBean.class);
                ThreadReport r = bean.getThreads();
                ThreadEntry blocked = r.threads().stream().filter(t -> t.name().equals("lv-ledger-blocked")).findFirst()
                    .orElseThrow(() -> new AssertionError("no lv-ledger-blocked"));
                JvmRun.check(blocked.contended().orElse("").equals(Expect.LEDGER), "contended " + blocked);
                JvmRun.check(bean.getLaunchCount() == 1 && bean.getOptions().equals("contended=on,threads=native"), "first launch");

                // A repeated launch: same MXBean, new options.
                vm.loadAgentPath(JvmRun.lib(), "threads=jmx,nonsense");
                JvmRun.check(conn.queryNames(new ObjectName("com.velmor.lumivane:*"), null).equals(Set.of(name)),
                             "one MXBean expected after the second launch");
                JvmRun.check(bean.getLaunchCount() == 2 && bean.getOptions().equals("threads=jmx,nonsense")
                             && bean.getOptionWarnings().equals(List.of("ignoring unknown option nonsense")),
                             "second launch: " + bean.getLaunchCount() + " " + bean.getOptions() + " " + bean.getOptionWarnings());
                JvmRun.check(bean.getThreads().source() == ThreadReport.Source.THREAD_MXBEAN, "threads=jmx not applied");
            } finally {
                vm.detach();
            }
            s.stopAndCheck();
            JvmRun.check(s.errLinesStartingWith("LVLaunchMBean").isEmpty(), "the launches wrote to standard error:\n" + s.err());
        }
        registeredAfterTheClientsLoad();
        System.out.println("MXBean over JMX: ok");
    }

    /**
     * The client's load answers over the channel before the VM's MBeanServer
     * is made; JMX tools then find the one MXBean all the same.
     */
    static void registeredAfterTheClientsLoad() throws Exception {
        try (Sample s = Sample.plain()) {
            Client.ok(Long.toString(s.pid), "version");
            VirtualMachine vm = VirtualMachine.attach(Long.toString(s.pid));
            try (JMXConnector c = JMXConnectorFactory.connect(new JMXServiceURL(vm.startLocalManagementAgent()))) {
                MBeanServerConnection conn = c.getMBeanServerConnection();
                ObjectName name = new ObjectName(LumivaneMXBean.OBJECT_NAME);
                long deadline = System.nanoTime() + 30_000_000_000L;
                while (!conn.isRegistered(name) && System.nanoTime() < deadline) Thread.sleep(20);
                JvmRun.check(conn.queryNames(new ObjectName("com.velmor.lumivane:*"), null).equals(Set.of(name)),
                             "one MXBean expected after the client's load");
                LumivaneMXBean bean = JMX.newMXBeanProxy(conn, name, LumivaneMXBean.class);
                JvmRun.check(bean.getLaunchCount() == 1, "launches " + bean.getLaunchCount());
            } finally {
                vm.detach();
            }
            s.stopAndCheck();
        }
    }
}
