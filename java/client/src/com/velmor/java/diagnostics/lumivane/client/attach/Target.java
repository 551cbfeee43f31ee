package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.output.Terminal;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerFiles;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import com.sun.tools.attach.AgentInitializationException;
import com.sun.tools.attach.AgentLoadException;
import com.sun.tools.attach.AttachNotSupportedException;
import com.sun.tools.attach.VirtualMachine;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.agent.wire.AgentProperties;
import com.velmor.java.diagnostics.lumivane.agent.wire.ChannelPath;
import com.velmor.java.diagnostics.lumivane.agent.wire.VmIdentity;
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
import java.util.ArrayList;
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
public final class Target implements AutoCloseable {
    public final long pid;
    /** The VM's namespaces; in a container, {@link #files} are where its copies of our files are. */
    public final ContainerView view;
    public ContainerFiles files;
    public final boolean agentWasLoaded;
    public final LumivaneMXBean agent;
    /** The agent's socket, its folder held open while the target is. */
    private final ChannelSocket socket;

    private Target(long pid, ContainerView view, ContainerFiles files, boolean agentWasLoaded, ChannelSocket socket,
                   VmIdentity identity) {
        this.pid = pid;
        this.view = view;
        this.files = files;
        this.agentWasLoaded = agentWasLoaded;
        this.socket = socket;
        this.agent = AgentChannel.agent(pid, socket.address, identity);
    }

    public static long parsePid(String text) {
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
    public static Target open(String pidText, Installation installation, String agentOptions, String tmp, List<String> commandLine) {
        return open(pidText, installation, agentOptions, tmp, commandLine, System.err);
    }

    public static Target open(String pidText, Installation installation, String agentOptions, String tmp, List<String> commandLine,
                              PrintStream err) {
        long pid = parsePid(pidText);
        Path proc = Path.of("/proc", Long.toString(pid));
        if (!Files.isDirectory(proc)) throw new CliException(Exit.TARGET, "no such process: " + pid);
        long process = threadGroupOf(proc);
        if (process > 0 && process != pid) {
            throw new CliException(Exit.TARGET, pid + " is a thread of the process " + process + ", not a process: give "
                                   + process + " to report on that VM");
        }
        if (pid == ownPid()) throw new CliException(Exit.TARGET, "process " + pid + " is this client");
        ContainerView view = ContainerView.of(pid);
        AttachCheck.user(view, ContainerView.self(), commandLine);
        // The VM asked for, which every answer must prove to be; read before anything is asked of it.
        VmIdentity identity = identity(view, proc);
        // In a container the channel is in the container's own /tmp, named by the pid the VM has there.
        String options = agentOptions == null ? "" : agentOptions.trim();
        ChannelSocket open = ChannelSocket.find(view, ContainerFiles.DEFAULT_TMP);
        if (open != null) return configured(new Target(pid, view, null, true, open, identity), options, err);

        if (!isJavaVm(proc)) throw new CliException(Exit.TARGET, "process " + pid + " is not a Java VM");
        if (view.inContainer()) AttachCheck.socket(view);
        if (view.inContainer()) AttachCheck.tmpSeenAlike(view);
        ChannelWarmup.start();
        VirtualMachine vm;
        Properties props;
        FirstAttachLock first = FirstAttachLock.take(view);
        AttachWatch watch = AttachWatch.start(pid, err);
        try {
            try {
                vm = attach(pid, proc, view);
            } finally {
                first.close();
            }
            try {
                props = vm.getSystemProperties();
            } catch (IOException e) {
                detach(vm);
                throw lost(view, "did not answer the attach request");
            }
        } finally {
            watch.close();
        }
        Target t;
        try {
            boolean found = props.getProperty(AgentProperties.MBEAN) != null;
            boolean loaded = found;
            ContainerFiles files = null;
            if (!found) {
                String launchId = ownPid() + "-" + Long.toHexString(System.nanoTime());
                files = load(vm, view, installation, options, clientItems(launchId, view, tmp), tmp, props);
                props = vm.getSystemProperties();
                if (props.getProperty(AgentProperties.MBEAN) == null) {
                    throw new CliException(Exit.TARGET, "the agent did not start in the VM " + pid
                                           + " (the VM's standard error says why)");
                }
                // Another client's load may have come first: then this one found the agent.
                found = !launchId.equals(props.getProperty(AgentProperties.LAUNCH_ID));
                if (!found) dynamicLoadingNote(pid, proc, props, err);
            }
            ChannelSocket at = channel(view, props);
            if (at == null && loaded && props.getProperty(AgentProperties.CHANNEL_ERROR) != null) {
                // The agent runs without a channel (its folder was taken when it started): a load tries again.
                String launchId = ownPid() + "-" + Long.toHexString(System.nanoTime());
                files = load(vm, view, installation, options, clientItems(launchId, view, tmp), tmp, props);
                props = vm.getSystemProperties();
                at = channel(view, props);
            }
            if (at == null) throw noChannel(view, props);
            t = new Target(pid, view, files, found, at, identity);
        } catch (IOException e) {
            throw lost(view, "stopped answering the attach requests");
        } finally {
            detach(vm);
        }
        return configured(t, options, err);
    }

    /**
     * The items this client adds to the options it loads the agent with: the
     * --tmp folder is where the channel goes when /tmp cannot take it.
     */
    private static List<String> clientItems(String launchId, ContainerView view, String tmp) {
        List<String> items = new ArrayList<>();
        items.add("launchId=" + launchId);
        if (tmp != null && tmp.indexOf(',') < 0) items.add("channelDir=" + tmp);
        return items;
    }

    /** The agent's socket that answers: in /tmp, or where the agent says it is in its own file system; null when none. */
    private static ChannelSocket channel(ContainerView view, Properties props) {
        ChannelSocket in = ChannelSocket.find(view, ContainerFiles.DEFAULT_TMP);
        if (in != null) return in;
        String named = props.getProperty(AgentProperties.CHANNEL);
        if (named == null || !named.startsWith("/")) return null;
        // The agent names DIR/.lumivane_pid<PID>/channel; DIR is walked in the VM's file system.
        Path p = Path.of(named);
        Path folder = p.getParent();
        if (folder == null || folder.getParent() == null || !p.getFileName().toString().equals(ChannelPath.SOCKET)
            || !folder.getFileName().equals(ChannelPath.directoryIn(Path.of("/"), view.namespacePid).getFileName())) {
            return null;
        }
        return ChannelSocket.find(view, folder.getParent().toString());
    }

    /** The VM's pid in its namespace and its start time, from /proc; a VM gone meanwhile is said so. */
    private static VmIdentity identity(ContainerView view, Path proc) {
        try {
            return VmIdentity.of(proc, view.namespacePid);
        } catch (IOException e) {
            if (view.exited()) throw ContainerView.exited(view.pid);
            throw new CliException(Exit.TARGET, "cannot read " + proc.resolve("stat") + ": " + e.getMessage(), e);
        }
    }

    /**
     * The user's options applied to the running agent, loaded just now or
     * found: its warnings said here, a refusal the command's failure.
     */
    private static Target configured(Target t, String options, PrintStream err) {
        if (options.isEmpty()) return t;
        for (String w : t.agent.configure(options)) err.println("lumivane: agent options: " + Terminal.text(w));
        err.flush();
        return t;
    }

    /** JDK 21 and later warn on their standard error about an agent loaded while they run; said once, by the load. */
    private static void dynamicLoadingNote(long pid, Path proc, Properties props, PrintStream err) {
        if (feature(props) < 21 || commandLine(proc).contains("-XX:+EnableDynamicAgentLoading")) return;
        err.println("lumivane: the VM " + pid + " warns on its standard error that an agent was loaded into it;"
                    + " start it with -XX:+EnableDynamicAgentLoading to silence that");
        err.flush();
    }

    /** The target's Java feature release, read from its java.version (0 when unreadable). */
    static int feature(Properties props) {
        try {
            return Runtime.Version.parse(props.getProperty("java.version", "")).feature();
        } catch (IllegalArgumentException e) {
            return 0;
        }
    }

    /**
     * The longest argument the attach mechanism carries between this client's
     * JDK and the VM's: 1024 bytes, unless both speak the protocol of JDK 25.
     */
    static int attachArgumentLimit(int clientFeature, int targetFeature) {
        return clientFeature >= 25 && targetFeature >= 25 ? Integer.MAX_VALUE : 1024;
    }

    /** Items of the agent options that only take effect at the agent's start. */
    static final List<String> LOAD_ONLY_KEYS = List.of("countDroppedBuffers", "verbose", "metrics");

    /**
     * The options text to load the agent with: the user's options and the
     * client's items, or, when that is longer than the attach mechanism takes,
     * only the client's items and what must be there at the start (the rest is
     * handed over the channel after the launch). Refused, before anything is
     * loaded, when even that is too long.
     */
    static String loadText(String options, List<String> clientItems, int limit, int targetFeature) {
        List<String> all = new ArrayList<>();
        if (!options.isEmpty()) all.add(options);
        all.addAll(clientItems);
        String full = String.join(",", all);
        if (utf8(full) <= limit) return full;
        List<String> start = new ArrayList<>();
        for (String raw : options.split(",")) {
            String item = raw.trim();
            int eq = item.indexOf('=');
            if (LOAD_ONLY_KEYS.contains(eq < 0 ? item : item.substring(0, eq).trim())) start.add(item);
        }
        start.addAll(clientItems);
        String small = String.join(",", start);
        if (utf8(small) <= limit) return small;
        throw new CliException(Exit.USAGE, "the agent options that must be there when the agent starts take " + utf8(small)
                               + " bytes, and the attach mechanism between this client's JDK " + Runtime.version().feature()
                               + " and the VM's JDK " + targetFeature + " takes at most " + limit
                               + " bytes per argument; nothing was loaded");
    }

    static int utf8(String s) { return s.getBytes(java.nio.charset.StandardCharsets.UTF_8).length; }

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

    private static CliException noChannel(ContainerView view, Properties props) {
        long pid = view.pid;
        String why = props.getProperty(AgentProperties.CHANNEL_ERROR);
        String blocked = why == null ? null : ChannelFolder.blocking(view);
        if (blocked != null) return new CliException(Exit.TARGET, "the agent in VM " + pid + " has no channel: " + blocked);
        if (why != null) return new CliException(Exit.TARGET, "the agent in VM " + pid + " has no channel: " + why);
        if (props.getProperty(AgentProperties.CHANNEL) == null) {
            return new CliException(Exit.TARGET, "the agent in VM " + pid + " is older than this client and has no channel"
                                    + " (a restart of the VM loads this one)");
        }
        return new CliException(Exit.TARGET, "the agent's channel of VM " + pid + " does not answer");
    }

    /** Loads the agent; in a container, from copies made there (answered), else from our own files. */
    private static ContainerFiles load(VirtualMachine vm, ContainerView view, Installation installation, String options,
                                       List<String> clientItems, String tmp, Properties props) throws IOException {
        long pid = view.pid;
        Path hostLib = installation.library();
        Path hostAgentJar = installation.agentJar();
        int feature = feature(props);
        int limit = attachArgumentLimit(Runtime.version().feature(), feature);
        // (The folder of copies keeps its three files, the loader jar among them, as other clients expect.)
        ContainerFiles files = view.inContainer()
            ? ContainerFiles.stage(view, tmp, List.of(hostLib, hostAgentJar, installation.loaderJar()), ContainerView.self().uid)
            : null;
        String lib = files == null ? hostLib.toString() : files.path(Installation.LIB);
        String agentJar = files == null ? hostAgentJar.toString() : files.path(Installation.AGENT_JAR);
        // The library puts the jar beside it on the class path itself; one elsewhere it is told of.
        List<String> items = new ArrayList<>(clientItems);
        Path jarPath = Path.of(agentJar);
        boolean beside = jarPath.getFileName().toString().equals(Installation.AGENT_JAR)
                         && jarPath.getParent() != null && jarPath.getParent().equals(Path.of(lib).getParent());
        if (!beside) {
            if (agentJar.indexOf(',') >= 0) {
                throw new CliException(Exit.INSTALLATION, "the agent jar's path " + agentJar + " holds a comma, which the agent"
                                       + " options cannot carry; put " + Installation.AGENT_JAR + " beside " + lib);
            }
            items.add("agentJar=" + agentJar);
        }
        String text = loadText(options, items, limit, feature);
        for (String path : new String[] {lib, agentJar}) {
            if (utf8(path) > limit) {
                throw new CliException(Exit.INSTALLATION, "the path " + path + " is longer than the " + limit
                                       + " bytes the attach mechanism of the VM's JDK " + feature + " takes; nothing was loaded");
            }
        }
        try {
            vm.loadAgentPath(lib, text);
        } catch (AgentInitializationException e) {
            throw new CliException(Exit.TARGET, "the agent library did not start in the VM " + pid
                                   + " (it answered " + e.returnValue() + "; the VM's standard error says why)", e);
        } catch (AgentLoadException e) {
            throw new CliException(Exit.TARGET, "the VM " + pid + " could not load " + lib
                                   + " (is it a library for this machine and this VM?)", e);
        }
        return files;
    }

    /**
     * The process a task of /proc belongs to (its Tgid): a thread's id opens
     * /proc/TID too, though no listing shows it. 0 when it cannot be read.
     */
    static long threadGroupOf(Path proc) {
        try {
            for (String line : Files.readAllLines(proc.resolve("status"), StandardCharsets.ISO_8859_1)) {
                if (line.startsWith("Tgid:")) return Long.parseLong(line.substring(5).trim());
            }
        } catch (IOException | SecurityException | NumberFormatException e) {
            // Gone meanwhile or not ours to read: the attach that follows says what is wrong.
        }
        return 0;
    }

    public static boolean isJavaVm(Path proc) {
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
        // Every call has its own connection; only the channel's folder stays open.
        socket.close();
    }
}
