package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.channel.ChannelServer;
import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Path;
import javax.management.MBeanServer;
import javax.management.ObjectName;

/**
 * Started by the native library with {pid, options} once the agent is bound
 * to the VM: parses the options and registers the agent's MXBean
 * ({@value LumivaneMXBean#OBJECT_NAME}) in the platform MBeanServer. A
 * repeated launch (a second attach) keeps the registered MXBean and hands it
 * the new options.
 *
 * The first launch also opens the agent's private channel
 * ({@link ChannelServer}), which carries the MXBean's calls for the lumivane
 * client; its socket's path is then in the system property
 * {@value #CHANNEL_PROPERTY}, or the reason it could not open in
 * {@value #CHANNEL_ERROR_PROPERTY}. Once both the channel and the MXBean are
 * up, the system property {@value #PROPERTY} holds the MXBean's ObjectName,
 * so that a client can tell through the attach API that the agent is loaded.
 */
public final class LVLaunchMBean {
    /** System property set once the MXBean is registered. */
    public static final String PROPERTY = "com.velmor.lumivane.mbean";
    /** System property holding the path of the channel's socket. */
    public static final String CHANNEL_PROPERTY = "com.velmor.lumivane.channel";
    /** System property holding why the channel could not open. */
    public static final String CHANNEL_ERROR_PROPERTY = "com.velmor.lumivane.channelError";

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
            openChannel(pid, a);
            server.registerMBean(a, name);
            agent = a;
        }
        System.setProperty(PROPERTY, LumivaneMXBean.OBJECT_NAME);
    }

    private static void openChannel(long pid, LumivaneAgent a) {
        Dispatcher operations = new Dispatcher(LumivaneMXBean.class, a, LVLaunchMBean::say);
        try {
            ChannelServer channel = ChannelServer.open(Path.of("/"), pid, operations::answer, LVLaunchMBean::say);
            a.channelOpened(channel);
            System.clearProperty(CHANNEL_ERROR_PROPERTY);
            System.setProperty(CHANNEL_PROPERTY, channel.socket().toString());
            Runtime.getRuntime().addShutdownHook(new Thread(channel::close, ChannelServer.THREAD_NAME + " removal"));
        } catch (IOException | RuntimeException e) {
            String why = e.getMessage() == null ? "the socket could not be made" : e.getMessage();
            System.setProperty(CHANNEL_ERROR_PROPERTY, why);
            say("the channel could not open: " + why);
        }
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
