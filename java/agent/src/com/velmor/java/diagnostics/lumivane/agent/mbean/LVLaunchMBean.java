package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.channel.ChannelServer;
import com.velmor.java.diagnostics.lumivane.agent.channel.Dispatcher;
import com.velmor.java.diagnostics.lumivane.agent.wire.AgentProperties;
import com.velmor.java.diagnostics.lumivane.agent.wire.ChannelPath;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Path;
import javax.management.MBeanServer;
import javax.management.MalformedObjectNameException;
import javax.management.ObjectName;

/**
 * Started by the native library with {pid, options} once the agent is bound
 * to the VM: parses the options and registers the agent's MXBean
 * ({@value LumivaneMXBean#OBJECT_NAME}) in the platform MBeanServer. A
 * repeated launch (a second attach) keeps the registered MXBean and hands it
 * the new options; a launch that carries a client's launchId when the agent is
 * there already (two clients' first commands at once) changes nothing, and
 * {@value AgentProperties#LAUNCH_ID} names the client whose load did launch it. The
 * Java half says nothing on the VM's standard error unless the options ask
 * for {@code verbose}.
 *
 * The first launch also opens the agent's private channel
 * ({@link ChannelServer}), which carries the MXBean's calls for the lumivane
 * client; its socket's path is then in the system property
 * {@value AgentProperties#CHANNEL}, or the reason it could not open in
 * {@value AgentProperties#CHANNEL_ERROR}. Every later launch tries again while
 * there is no channel. Once the agent is up, the system property
 * {@value AgentProperties#MBEAN} holds the MXBean's ObjectName, so that a client can tell
 * through the attach API that the agent is loaded: the MXBean is registered
 * then, except for a lumivane client's load, whose MXBean follows on a
 * short-lived thread while the client already talks over the channel.
 */
public final class LVLaunchMBean {
    private static final String PREFIX = "LVLaunchMBean: ";

    private static volatile int launches;
    private static volatile boolean verbose;
    private static LumivaneAgent agent;

    private LVLaunchMBean() {}

    public static void main(String[] args) {
        launches++;
        String pid = args.length > 0 ? args[0] : "";
        String options = args.length > 1 && args[1] != null ? args[1] : "";
        AgentOptions parsed = AgentOptions.parse(options);
        try {
            register(parsePid(pid), parsed, args.length);
        } catch (Exception | LinkageError e) {
            // The library's data providers stay usable; only the MXBean is missing. Not a normal launch: said always.
            System.err.println(PREFIX + "cannot register the MXBean " + LumivaneMXBean.OBJECT_NAME + ": " + e);
            System.err.flush();
        }
    }

    private static synchronized void register(long pid, AgentOptions options, int argCount) throws Exception {
        // A channel that could not open (someone else's folder at its place) is tried again at every
        // launch, in /tmp and in the folder this launch names: a later client's load is the way back.
        if (agent != null && !agent.hasChannel()) openChannel(pid, agent, options);
        if (agent != null && options.launchId() != null) {
            // A client's load that another client's beat: the agent it asked for is there; nothing changes.
            return;
        }
        verbose(options.verbose());
        say("started pid=" + pid + " options=[" + options.text() + "] args=" + argCount);
        for (String w : options.warnings()) say(w);
        if (agent != null) {
            agent.relaunched(options);
        } else if (System.getProperty(AgentProperties.MBEAN) != null
                   || (options.launchId() == null && platformServer().isRegistered(objectName()))) {
            // Launched by another copy of the Java half (another class loader): keep that one. Every copy
            // sets the property; a client's load leaves the MBeanServer to later.
            say("an MXBean is already registered as " + LumivaneMXBean.OBJECT_NAME + "; keeping it");
        } else {
            LumivaneAgent a = new LumivaneAgent(pid, options);
            openChannel(pid, a, options);
            if (options.launchId() == null) {
                platformServer().registerMBean(a, objectName());
            } else {
                registerLater(a);
            }
            agent = a;
            if (options.launchId() != null) System.setProperty(AgentProperties.LAUNCH_ID, options.launchId());
        }
        System.setProperty(AgentProperties.MBEAN, LumivaneMXBean.OBJECT_NAME);
    }

    /** Name of the short-lived thread that registers the MXBean of a client's load. */
    public static final String REGISTRATION_THREAD_NAME = "Lumivane MXBean registration";

    /**
     * The MXBean of a client's load, registered beside the launch: the client
     * talks over the channel, and making the VM's platform MBeanServer (the
     * first one in a VM costs 150-250 ms) would otherwise hold its first
     * answer. JMX tools see the MXBean a moment later. A load without a
     * client (by hand, through the attach API) registers it before it returns.
     */
    private static void registerLater(LumivaneAgent a) {
        Thread t = new Thread(new Registration(a), REGISTRATION_THREAD_NAME);
        t.setDaemon(true);
        t.start();
    }

    /** The registration's thread (a class, not a lambda: a VM's first lambda of a call site is spun at run time). */
    private static final class Registration implements Runnable {
        private final LumivaneAgent agent;

        Registration(LumivaneAgent agent) { this.agent = agent; }

        @Override public void run() {
            try {
                platformServer().registerMBean(agent, objectName());
            } catch (Exception | LinkageError e) {
                // The channel still serves; only the MXBean is missing. Not a normal launch: said always.
                System.err.println(PREFIX + "cannot register the MXBean " + LumivaneMXBean.OBJECT_NAME + ": " + e);
                System.err.flush();
            }
        }
    }

    private static MBeanServer platformServer() { return ManagementFactory.getPlatformMBeanServer(); }

    private static ObjectName objectName() throws MalformedObjectNameException { return new ObjectName(LumivaneMXBean.OBJECT_NAME); }

    /** The channel in /tmp, or in the folder the client named when that cannot be. */
    private static void openChannel(long pid, LumivaneAgent a, AgentOptions options) {
        Dispatcher operations = new Dispatcher(LumivaneMXBean.class, a, LVLaunchMBean::say);
        String why;
        try {
            started(a, ChannelServer.open(Path.of("/"), pid, operations, LVLaunchMBean::say));
            return;
        } catch (IOException | RuntimeException e) {
            why = e.getMessage() == null ? "the socket could not be made" : e.getMessage();
        }
        if (options.channelDir() != null) {
            try {
                started(a, ChannelServer.openIn(ChannelPath.directoryIn(Path.of(options.channelDir()), pid),
                                                operations, LVLaunchMBean::say));
                return;
            } catch (IOException | RuntimeException e) {
                why = why + "; " + (e.getMessage() == null ? "the socket could not be made" : e.getMessage());
            }
        }
        System.setProperty(AgentProperties.CHANNEL_ERROR, why);
        say("the channel could not open: " + why);
    }

    private static void started(LumivaneAgent a, ChannelServer channel) {
        a.channelOpened(channel);
        System.clearProperty(AgentProperties.CHANNEL_ERROR);
        System.setProperty(AgentProperties.CHANNEL, channel.socket().toString());
        Runtime.getRuntime().addShutdownHook(new Thread(channel::close, ChannelServer.THREAD_NAME + " removal"));
    }

    private static long parsePid(String pid) {
        try {
            return Long.parseLong(pid.trim());
        } catch (NumberFormatException e) {
            return ProcessHandle.current().pid();
        }
    }

    /** Whether the Java half describes itself on the VM's standard error (the agent option verbose). */
    static void verbose(boolean on) { verbose = on; }

    /** One line of the Java half on the VM's standard error, with the agent option verbose only. */
    static void say(String line) {
        if (!verbose) return;
        System.err.println(PREFIX + line);
        System.err.flush();
    }

    public static int launchCount() { return launches; }
}
