package com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram;

import java.lang.management.ManagementFactory;
import javax.management.JMException;
import javax.management.MBeanOperationInfo;
import javax.management.MBeanServer;
import javax.management.MalformedObjectNameException;
import javax.management.ObjectName;

/**
 * The VM's own heap inspection and full collection, through HotSpot's
 * DiagnosticCommand MBean in this VM (what jcmd GC.class_histogram and
 * GC.run run). A VM without that MBean, or without its gcClassHistogram
 * operation, does not offer them.
 */
public final class HeapInspectionProvider {
    private static final String MBEAN = "com.sun.management:type=DiagnosticCommand";
    private static final String[] STRINGS = {String[].class.getName()};

    private HeapInspectionProvider() {}

    private static ObjectName name() {
        try {
            return new ObjectName(MBEAN);
        } catch (MalformedObjectNameException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Whether the VM offers its heap inspection. */
    public static boolean offered() {
        try {
            MBeanServer server = ManagementFactory.getPlatformMBeanServer();
            ObjectName name = name();
            if (!server.isRegistered(name)) return false;
            for (MBeanOperationInfo op : server.getMBeanInfo(name).getOperations()) {
                if (op.getName().equals("gcClassHistogram")) return true;
            }
            return false;
        } catch (JMException | RuntimeException e) {
            return false;
        }
    }

    /**
     * The inspection text; with {@code all} every object on the heap,
     * otherwise a full collection first and live objects only.
     *
     * @throws JMException with the VM's reason when the command fails
     */
    public static String classHistogram(boolean all) throws JMException {
        String[] options = all ? new String[] {"-all"} : new String[0];
        return (String) ManagementFactory.getPlatformMBeanServer().invoke(name(), "gcClassHistogram",
                                                                          new Object[] {options}, STRINGS);
    }

    /**
     * A full collection as GC.run does it, which -XX:+DisableExplicitGC does
     * not turn into nothing.
     *
     * @throws JMException with the VM's reason when the command fails
     */
    public static void fullCollection() throws JMException {
        ManagementFactory.getPlatformMBeanServer().invoke(name(), "gcRun", new Object[] {new String[0]}, STRINGS);
    }
}
