package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.nio.file.Path;

/**
 * Where a VM's agent channel lives, the one place that says so: like the
 * VM's own attach socket, a name in /tmp derived from the process id, here a
 * directory {@code /tmp/.lumivane_pid<PID>} that only the VM's user may enter,
 * holding the socket {@value #SOCKET}.
 *
 * When /tmp cannot be written the client names another folder for it, and the
 * same name is made there ({@link #directoryIn}).
 *
 * Both sides compute it: the agent inside the VM with its own process id and
 * the root "/", a client with the id the VM knows itself by and the root
 * through which it sees the VM's file system (such as /proc/PID/root).
 */
public final class ChannelPath {
    /** File name of the socket inside the directory. */
    public static final String SOCKET = "channel";

    private ChannelPath() {}

    /** The private directory of the VM with process id {@code pid}, seen through {@code root}. */
    public static Path directory(Path root, long pid) { return directoryIn(root.resolve("tmp"), pid); }

    /** The socket of the VM with process id {@code pid}, seen through {@code root}. */
    public static Path socket(Path root, long pid) { return directory(root, pid).resolve(SOCKET); }

    /**
     * The private directory in another temporary folder {@code tmp}, for a VM
     * whose /tmp cannot be written (a container's read-only one).
     */
    public static Path directoryIn(Path tmp, long pid) {
        if (pid <= 0) throw new IllegalArgumentException("not a process id: " + pid);
        return tmp.resolve(".lumivane_pid" + pid);
    }
}
