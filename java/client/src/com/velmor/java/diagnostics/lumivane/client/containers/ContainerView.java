package com.velmor.java.diagnostics.lumivane.client.containers;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * A process's namespaces as this client sees them: whether it lives in other
 * mount, PID or user namespaces (a container), its pid inside its own PID
 * namespace, its effective user and group as the host sees them, and its root
 * directory, through which its own file system is reached.
 */
public final class ContainerView {
    public final long pid;
    /** The pid that the process has in its own (innermost) PID namespace. */
    public final long namespacePid;
    /** Another mount namespace: our paths mean nothing there, its files are under {@link #root}. */
    final boolean otherMounts;
    final boolean otherPids;
    /** Another user namespace: its root is not ours, and ours is nobody there. */
    public final boolean otherUsers;
    /** Effective uid and gid, as the host (this client's user namespace) sees them. */
    public final int uid;
    public final int gid;
    /** The process's root directory: {@code /proc/PID/root}. */
    public final Path root;

    public ContainerView(long pid, long namespacePid, boolean otherMounts, boolean otherPids, boolean otherUsers,
                         int uid, int gid, Path root) {
        this.pid = pid;
        this.namespacePid = namespacePid;
        this.otherMounts = otherMounts;
        this.otherPids = otherPids;
        this.otherUsers = otherUsers;
        this.uid = uid;
        this.gid = gid;
        this.root = root;
    }

    /** Reads {@code /proc/PID}; a process that is gone (or never was) is a failure with exit code 3. */
    public static ContainerView of(long pid) {
        Path proc = Path.of("/proc", Long.toString(pid));
        try {
            Status status = Status.parse(Files.readAllLines(proc.resolve("status"), StandardCharsets.ISO_8859_1));
            Path self = Path.of("/proc/self");
            return new ContainerView(pid, status.namespacePid < 0 ? pid : status.namespacePid,
                                     differs(proc, self, "mnt"), differs(proc, self, "pid"), differs(proc, self, "user"),
                                     status.uid, status.gid, proc.resolve("root"));
        } catch (IOException e) {
            if (!Files.isDirectory(proc)) throw exited(pid);
            throw new CliException(Exit.TARGET, "cannot read " + proc + ": " + e.getMessage(), e);
        }
    }

    /** The client itself. */
    public static ContainerView self() { return of(ProcessHandle.current().pid()); }

    /** Lives in a container: its file system is not ours. */
    public boolean inContainer() { return otherMounts; }

    /** Where the host sees a path of the process's own file system (an absolute in-container path). */
    public Path hostPath(String containerPath) {
        if (!containerPath.startsWith("/")) throw new IllegalArgumentException("not an absolute path: " + containerPath);
        String rel = containerPath.replaceAll("^/+", "");
        return rel.isEmpty() ? root : root.resolve(rel);
    }

    public boolean exited() { return !Files.isDirectory(Path.of("/proc", Long.toString(pid))); }

    public static CliException exited(long pid) {
        return new CliException(Exit.TARGET, "the process " + pid + " has exited (or its container has stopped)");
    }

    /** Both links name the same namespace; an unreadable link counts as the same (no claim of a container). */
    private static boolean differs(Path proc, Path self, String ns) throws IOException {
        Path theirs = proc.resolve("ns").resolve(ns);
        Path ours = self.resolve("ns").resolve(ns);
        try {
            return !Files.readSymbolicLink(theirs).equals(Files.readSymbolicLink(ours));
        } catch (java.nio.file.NoSuchFileException e) {
            throw e;
        } catch (IOException | SecurityException e) {
            return false;
        }
    }

    /** The fields of {@code /proc/PID/status} that matter here. */
    static final class Status {
        final long namespacePid;
        final int uid;
        final int gid;

        private Status(long namespacePid, int uid, int gid) {
            this.namespacePid = namespacePid;
            this.uid = uid;
            this.gid = gid;
        }

        /**
         * NSpid lists the pid in each PID namespace from the reader's outwards in: the last is the
         * innermost. Uid and Gid list real, effective, saved and file-system ids: the effective one is
         * what the attach mechanism compares. A missing field is -1.
         */
        static Status parse(List<String> lines) {
            long nsPid = -1;
            int uid = -1;
            int gid = -1;
            for (String line : lines) {
                int colon = line.indexOf(':');
                if (colon < 0) continue;
                String key = line.substring(0, colon);
                String[] values = line.substring(colon + 1).trim().split("\\s+");
                try {
                    switch (key) {
                        case "NSpid": nsPid = Long.parseLong(values[values.length - 1]); break;
                        case "Uid": uid = Integer.parseInt(values.length > 1 ? values[1] : values[0]); break;
                        case "Gid": gid = Integer.parseInt(values.length > 1 ? values[1] : values[0]); break;
                        default: break;
                    }
                } catch (NumberFormatException e) {
                    // a field we cannot read stays unknown
                }
            }
            return new Status(nsPid, uid, gid);
        }
    }
}
