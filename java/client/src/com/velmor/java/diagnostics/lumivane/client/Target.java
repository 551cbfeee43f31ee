package com.velmor.java.diagnostics.lumivane.client;

import com.sun.tools.attach.AgentInitializationException;
import com.sun.tools.attach.AgentLoadException;
import com.sun.tools.attach.AttachNotSupportedException;
import com.sun.tools.attach.VirtualMachine;
import com.velmor.java.diagnostics.lumivane.agent.channel.ChannelPath;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LVLaunchMBean;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.util.List;
import java.util.Properties;

/**
 * A running VM with the agent in it, reached over the agent's private channel.
 *
 * When the channel answers (the agent is loaded) nothing else is done: no
 * attach, no JMX. Otherwise the client attaches with the attach API, and when
 * the agent is not in the VM yet (the system property that its launcher sets
 * is absent), makes the agent's jar visible to the VM's system class loader
 * (through the loader jar's Agent-Class, unless the VM's class path already
 * holds the jar) and loads the native library, which launches the agent and
 * opens the channel. Files are checked before anything is loaded, so a missing
 * file leaves the VM untouched.
 */
final class Target implements AutoCloseable {
    final long pid;
    /** The VM's namespaces; in a container, {@link #files} are where its copies of our files are. */
    final ContainerView view;
    ContainerFiles files;
    final boolean agentWasLoaded;
    final LumivaneMXBean agent;

    private Target(long pid, ContainerView view, ContainerFiles files, boolean agentWasLoaded, LumivaneMXBean agent) {
        this.pid = pid;
        this.view = view;
        this.files = files;
        this.agentWasLoaded = agentWasLoaded;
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
        return open(pidText, installation, agentOptions, tmp, commandLine, System.err);
    }

    static Target open(String pidText, Installation installation, String agentOptions, String tmp, List<String> commandLine,
                       PrintStream err) {
        long pid = parsePid(pidText);
        Path proc = Path.of("/proc", Long.toString(pid));
        if (!Files.isDirectory(proc)) throw new CliException(Exit.TARGET, "no such process: " + pid);
        if (pid == ownPid()) throw new CliException(Exit.TARGET, "process " + pid + " is this client");
        ContainerView view = ContainerView.of(pid);
        AttachCheck.user(view, ContainerView.self(), commandLine);
        // In a container the channel is in the container's own /tmp, named by the pid the VM has there.
        Path socket = ChannelPath.socket(view.inContainer() ? view.root : Path.of("/"), view.namespacePid);
        if (channelAnswers(pid, proc, socket)) return new Target(pid, view, null, true, AgentChannel.proxy(pid, socket));

        if (!isJavaVm(proc)) throw new CliException(Exit.TARGET, "process " + pid + " is not a Java VM");
        if (view.inContainer()) AttachCheck.socket(view);
        VirtualMachine vm;
        Properties props;
        AttachWatch watch = AttachWatch.start(pid, err);
        try {
            vm = attach(pid, proc, view);
            try {
                props = vm.getSystemProperties();
            } catch (IOException e) {
                detach(vm);
                throw lost(view, "did not answer the attach request");
            }
        } finally {
            watch.close();
        }
        try {
            boolean loaded = props.getProperty(LVLaunchMBean.PROPERTY) != null;
            ContainerFiles files = null;
            if (!loaded) {
                files = load(vm, view, installation, agentOptions, tmp, props);
                props = vm.getSystemProperties();
                if (props.getProperty(LVLaunchMBean.PROPERTY) == null) {
                    throw new CliException(Exit.TARGET, "the agent did not start in the VM " + pid
                                           + " (the VM's standard error says why)");
                }
            }
            if (!channelAnswers(pid, proc, socket)) throw noChannel(pid, props);
            return new Target(pid, view, files, loaded, AgentChannel.proxy(pid, socket));
        } catch (IOException e) {
            throw lost(view, "stopped answering the attach requests");
        } finally {
            detach(vm);
        }
    }

    /** This client's process id; read from /proc, which costs less at start-up than ProcessHandle. */
    static long ownPid() {
        try {
            return Long.parseLong(Files.readSymbolicLink(Path.of("/proc/self")).toString());
        } catch (IOException | NumberFormatException | UnsupportedOperationException e) {
            return ProcessHandle.current().pid();
        }
    }

    private static VirtualMachine attach(long pid, Path proc, ContainerView view) {
        try {
            return VirtualMachine.attach(Long.toString(pid));
        } catch (AttachNotSupportedException | IOException e) {
            if (view.exited()) throw ContainerView.exited(pid);
            if (commandLine(proc).contains("-XX:+DisableAttachMechanism")) {
                throw new CliException(Exit.TARGET, "attach is disabled in the target VM " + pid
                                       + " (it runs with -XX:+DisableAttachMechanism)");
            }
            if (!Files.isDirectory(proc)) throw new CliException(Exit.TARGET, "the VM " + pid + " exited before lumivane could attach");
            throw new CliException(Exit.TARGET, "cannot attach to the Java VM " + pid
                                   + ": its attach mechanism did not answer (is it a VM of another user, or not a HotSpot VM?)");
        }
    }

    private static void detach(VirtualMachine vm) {
        try {
            vm.detach();
        } catch (IOException ignored) {
            // the channel is what matters from here on
        }
    }

    /** An attach connection that broke: said as what happened to the VM. */
    private static CliException lost(ContainerView view, String what) {
        if (view.exited()) return ContainerView.exited(view.pid);
        return new CliException(Exit.TARGET, "the VM " + view.pid + " " + what + " (is it exiting?)");
    }

    /**
     * Whether the agent's socket of the VM is there, belongs to the VM's user
     * in a directory only that user may enter, and takes a connection. A
     * socket of anyone else is never used: it could be a stand-in.
     */
    static boolean channelAnswers(long pid, Path proc, Path socket) {
        Path dir = socket.getParent();
        try {
            Object vmUser = Files.getAttribute(proc, "unix:uid");
            PosixFileAttributes d = Files.readAttributes(dir, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (!d.isDirectory() || !vmUser.equals(Files.getAttribute(dir, "unix:uid", LinkOption.NOFOLLOW_LINKS))) return false;
            for (PosixFilePermission p : d.permissions()) {
                if (p != PosixFilePermission.OWNER_READ && p != PosixFilePermission.OWNER_WRITE
                    && p != PosixFilePermission.OWNER_EXECUTE) return false;
            }
            if (!vmUser.equals(Files.getAttribute(socket, "unix:uid", LinkOption.NOFOLLOW_LINKS))) return false;
        } catch (NoSuchFileException e) {
            return false;
        } catch (AccessDeniedException e) {
            throw new CliException(Exit.TARGET, "the VM " + pid + " runs as another user; run lumivane as that user");
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException | SecurityException e) {
            return false;
        }
        return AgentChannel.answers(socket);
    }

    private static CliException noChannel(long pid, Properties props) {
        String why = props.getProperty(LVLaunchMBean.CHANNEL_ERROR_PROPERTY);
        if (why != null) return new CliException(Exit.TARGET, "the agent in VM " + pid + " has no channel: " + why);
        if (props.getProperty(LVLaunchMBean.CHANNEL_PROPERTY) == null) {
            return new CliException(Exit.TARGET, "the agent in VM " + pid + " is older than this client and has no channel"
                                    + " (a restart of the VM loads this one)");
        }
        return new CliException(Exit.TARGET, "the agent's channel of VM " + pid + " does not answer");
    }

    /** Loads the agent; in a container, from copies made there (answered), else from our own files. */
    private static ContainerFiles load(VirtualMachine vm, ContainerView view, Installation installation, String options,
                                       String tmp, Properties props) throws IOException {
        long pid = view.pid;
        Path hostLib = installation.library();
        Path hostAgentJar = installation.agentJar();
        Path hostLoaderJar = installation.loaderJar();
        ContainerFiles files = view.inContainer()
            ? ContainerFiles.stage(view, tmp, List.of(hostLib, hostAgentJar, hostLoaderJar), ContainerView.self().uid)
            : null;
        String lib = files == null ? hostLib.toString() : files.path(Installation.LIB);
        String agentJar = files == null ? hostAgentJar.toString() : files.path(Installation.AGENT_JAR);
        if (!Installation.classPathHasAgentJar(props.getProperty("java.class.path"))) {
            String loaderJar = files == null ? hostLoaderJar.toString() : files.path(Installation.LOADER_JAR);
            try {
                vm.loadAgent(loaderJar, agentJar);
            } catch (AgentLoadException | AgentInitializationException e) {
                throw new CliException(Exit.TARGET, "cannot put the agent's jar on the class path of the VM " + pid
                                       + " (the VM's standard error says why)", e);
            }
        }
        try {
            vm.loadAgentPath(lib, options == null ? "" : options);
        } catch (AgentInitializationException e) {
            throw new CliException(Exit.TARGET, "the agent library did not start in the VM " + pid
                                   + " (it answered " + e.returnValue() + "; the VM's standard error says why)", e);
        } catch (AgentLoadException e) {
            throw new CliException(Exit.TARGET, "the VM " + pid + " could not load " + lib
                                   + " (is it a library for this machine and this VM?)", e);
        }
        return files;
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
        // Every call has its own connection; nothing stays open.
    }
}
