package com.velmor.java.diagnostics.lumivane.agent.mbean;

import java.lang.management.ManagementFactory;
import javax.management.MBeanServer;
import javax.management.ObjectName;

/**
 * Started by the native library with {pid, options} once the agent is bound
 * to the VM: parses the options and registers the agent's MXBean
 * ({@value LumivaneMXBean#OBJECT_NAME}) in the platform MBeanServer. A
 * repeated launch (a second attach) keeps the registered MXBean and hands it
 * the new options.
 *
 * Once the MXBean is up, the system property {@value #PROPERTY} holds its
 * ObjectName, so that a client can tell through the attach API that the
 * agent is already loaded.
 */
public final class LVLaunchMBean {
    /** System property set once the MXBean is registered. */
    public static final String PROPERTY = "com.velmor.lumivane.mbean";

    private static final String PREFIX = "LVLaunchMBean: ";
    private static volatile int launches;
    private static LumivaneAgent agent;

    private LVLaunchMBean() {}

    public static void main(String[] args) {
        launches++;
        String pid = args.length > 0 ? args[0] : "";
        String options = args.length > 1 && args[1] != null ? args[1] : "";
        System.err.println(PREFIX + "started pid=" + pid + " options=[" + options + "] args=" + args.length);
        System.err.flush();
        AgentOptions parsed = AgentOptions.parse(options);
        for (String w : parsed.warnings()) say(w);
        try {
            register(parsePid(pid), parsed);
        } catch (Exception | LinkageError e) {
            // The library's data providers stay usable; only the MXBean is missing.
            say("cannot register the MXBean " + LumivaneMXBean.OBJECT_NAME + ": " + e);
        }
    }

    private static synchronized void register(long pid, AgentOptions options) throws Exception {
        MBeanServer server = ManagementFactory.getPlatformMBeanServer();
        ObjectName name = new ObjectName(LumivaneMXBean.OBJECT_NAME);
        if (agent != null && server.isRegistered(name)) {
            agent.relaunched(options);
        } else if (server.isRegistered(name)) {
            // Registered by another copy of the Java half (another class loader): keep that one.
            say("an MXBean is already registered as " + name + "; keeping it");
        } else {
            LumivaneAgent a = new LumivaneAgent(pid, options);
            server.registerMBean(a, name);
            agent = a;
        }
        System.setProperty(PROPERTY, LumivaneMXBean.OBJECT_NAME);
    }

    private static long parsePid(String pid) {
        try {
            return Long.parseLong(pid.trim());
        } catch (NumberFormatException e) {
            return ProcessHandle.current().pid();
        }
    }

    /** One line of the Java half on the VM's standard error. */
    static void say(String line) {
        System.err.println(PREFIX + line);
        System.err.flush();
    }

    public static int launchCount() { return launches; }
}
