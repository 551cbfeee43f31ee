package com.velmor.java.diagnostics.lumivane.client;

import com.sun.tools.attach.AgentInitializationException;
import com.sun.tools.attach.AgentLoadException;
import com.sun.tools.attach.AttachNotSupportedException;
import com.sun.tools.attach.VirtualMachine;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LVLaunchMBean;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.RuntimeMXBean;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Properties;
import javax.management.JMX;
import javax.management.MBeanServerConnection;
import javax.management.MalformedObjectNameException;
import javax.management.ObjectName;
import javax.management.remote.JMXConnector;
import javax.management.remote.JMXConnectorFactory;
import javax.management.remote.JMXServiceURL;

/**
 * A running VM with the agent in it, reached over its local JMX connector.
 *
 * Opening attaches with the attach API. When the agent is not in the VM yet
 * (the system property that its launcher sets is absent), it first makes the
 * agent's jar visible to the VM's system class loader (through the loader
 * jar's Agent-Class, unless the VM's class path already holds the jar) and
 * then loads the native library, which launches the MXBean. Every later
 * command finds the property and reuses that agent. Files are checked before
 * anything is loaded, so a missing file leaves the VM untouched.
 */
final class Target implements AutoCloseable {
    final long pid;
    /** The VM's namespaces; in a container, {@link #files} are where its copies of our files are. */
    final ContainerView view;
    ContainerFiles files;
    final boolean agentWasLoaded;
    final JMXConnector connector;
    final MBeanServerConnection connection;
    final LumivaneMXBean agent;

    private Target(long pid, ContainerView view, ContainerFiles files, boolean agentWasLoaded, JMXConnector connector,
                   MBeanServerConnection connection, LumivaneMXBean agent) {
        this.pid = pid;
        this.view = view;
        this.files = files;
        this.agentWasLoaded = agentWasLoaded;
        this.connector = connector;
        this.connection = connection;
        this.agent = agent;
    }

    static long parsePid(String text) {
        if (text == null || text.isEmpty()) throw new CliException(Exit.USAGE, "no process id given (see lumivane --help)");
        try {
            long pid = Long.parseLong(text);
            if (pid <= 0) throw new NumberFormatException();
            return pid;
        } catch (NumberFormatException e) {
            throw new CliException(Exit.USAGE, "not a process id: " + text);
        }
    }

    /** {@code tmp}: the folder in the VM's container for the copies of our files (null: /tmp). */
    static Target open(String pidText, Installation installation, String agentOptions, String tmp, List<String> commandLine) {
        long pid = parsePid(pidText);
        Path proc = Path.of("/proc", Long.toString(pid));
        if (!Files.isDirectory(proc)) throw new CliException(Exit.TARGET, "no such process: " + pid);
        if (pid == ProcessHandle.current().pid()) throw new CliException(Exit.TARGET, "process " + pid + " is this client");
        if (!isJavaVm(proc)) throw new CliException(Exit.TARGET, "process " + pid + " is not a Java VM");
        ContainerView view = ContainerView.of(pid);
        AttachCheck.user(view, ContainerView.self(), commandLine);
        if (view.inContainer()) AttachCheck.socket(view);
        VirtualMachine vm;
        try {
            vm = VirtualMachine.attach(Long.toString(pid));
        } catch (AttachNotSupportedException | IOException e) {
            if (view.exited()) throw ContainerView.exited(pid);
            if (commandLine(proc).contains("-XX:+DisableAttachMechanism")) {
                throw new CliException(Exit.TARGET, "attach is disabled in the target VM " + pid
                                       + " (it runs with -XX:+DisableAttachMechanism)");
            }
            throw new CliException(Exit.TARGET, "cannot attach to the Java VM " + pid + ": " + e.getMessage(), e);
        }
        try {
            boolean loaded = agentLoaded(vm);
            ContainerFiles files = null;
            if (!loaded) files = load(vm, view, installation, agentOptions, tmp);
            String address = connectorAddress(vm);
            JMXConnector connector = JMXConnectorFactory.connect(new JMXServiceURL(address));
            MBeanServerConnection connection = connector.getMBeanServerConnection();
            ObjectName name = objectName();
            if (!connection.isRegistered(name)) {
                connector.close();
                throw new CliException(Exit.TARGET, "the agent's MXBean " + name + " is not registered in the VM " + pid);
            }
            LumivaneMXBean agent = JMX.newMXBeanProxy(connection, name, LumivaneMXBean.class);
            return new Target(pid, view, files, loaded, connector, connection, agent);
        } catch (IOException e) {
            if (view.exited()) throw ContainerView.exited(pid);
            throw new CliException(Exit.TARGET, "cannot talk to the VM " + pid + " over JMX: " + e.getMessage(), e);
        } finally {
            try {
                vm.detach();
            } catch (IOException ignored) {
                // the connection is what matters from here on
            }
        }
    }

    private static boolean agentLoaded(VirtualMachine vm) throws IOException {
        return vm.getSystemProperties().getProperty(LVLaunchMBean.PROPERTY) != null;
    }

    /** Loads the agent; in a container, from copies made there (answered), else from our own files. */
    private static ContainerFiles load(VirtualMachine vm, ContainerView view, Installation installation, String options,
                                       String tmp) throws IOException {
        long pid = view.pid;
        Path hostLib = installation.library();
        Path hostAgentJar = installation.agentJar();
        Path hostLoaderJar = installation.loaderJar();
        ContainerFiles files = view.inContainer()
            ? ContainerFiles.stage(view, tmp, List.of(hostLib, hostAgentJar, hostLoaderJar), ContainerView.self().uid)
            : null;
        String lib = files == null ? hostLib.toString() : files.path(Installation.LIB);
        String agentJar = files == null ? hostAgentJar.toString() : files.path(Installation.AGENT_JAR);
        Properties props = vm.getSystemProperties();
        if (!Installation.classPathHasAgentJar(props.getProperty("java.class.path"))) {
            String loaderJar = files == null ? hostLoaderJar.toString() : files.path(Installation.LOADER_JAR);
            try {
                vm.loadAgent(loaderJar, agentJar);
            } catch (AgentLoadException | AgentInitializationException e) {
                throw new CliException(Exit.TARGET, "cannot put the agent's jar on the class path of the VM " + pid
                                       + " (" + e.getMessage() + ")", e);
            }
        }
        try {
            vm.loadAgentPath(lib, options == null ? "" : options);
        } catch (AgentInitializationException e) {
            throw new CliException(Exit.TARGET, "the agent library did not start in the VM " + pid
                                   + " (it answered " + e.returnValue() + "; see the VM's standard error)", e);
        } catch (AgentLoadException e) {
            throw new CliException(Exit.TARGET, "the VM " + pid + " could not load " + lib + ": " + e.getMessage(), e);
        }
        if (!agentLoaded(vm)) {
            throw new CliException(Exit.TARGET, "the agent's MXBean did not start in the VM " + pid
                                   + " (see the VM's standard error)");
        }
        return files;
    }

    /** The VM's local JMX connector, started if need be. */
    private static String connectorAddress(VirtualMachine vm) throws IOException {
        String address = null;
        try {
            address = vm.startLocalManagementAgent();
        } catch (IOException e) {
            // An older or restricted VM: it may already run one.
            address = vm.getAgentProperties().getProperty("com.sun.management.jmxremote.localConnectorAddress");
            if (address == null) throw e;
        }
        return address;
    }

    static ObjectName objectName() {
        try {
            return new ObjectName(LumivaneMXBean.OBJECT_NAME);
        } catch (MalformedObjectNameException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The VM's own RuntimeMXBean, for its name and version. */
    RuntimeMXBean runtime() throws IOException {
        return ManagementFactory.newPlatformMXBeanProxy(connection, ManagementFactory.RUNTIME_MXBEAN_NAME, RuntimeMXBean.class);
    }

    static boolean isJavaVm(Path proc) {
        try {
            for (String line : Files.readAllLines(proc.resolve("maps"), StandardCharsets.ISO_8859_1)) {
                if (line.endsWith("/libjvm.so")) return true;
            }
            return false;
        } catch (IOException | SecurityException e) {
            // Another user's process: let the attach API tell.
            return true;
        }
    }

    static String commandLine(Path proc) {
        try {
            return new String(Files.readAllBytes(proc.resolve("cmdline")), StandardCharsets.UTF_8).replace('\0', ' ');
        } catch (IOException | SecurityException e) {
            return "";
        }
    }

    @Override public void close() {
        try {
            connector.close();
        } catch (IOException ignored) {
            // the VM may be gone already
        }
    }
}
