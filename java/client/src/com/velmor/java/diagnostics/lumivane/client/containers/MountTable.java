package com.velmor.java.diagnostics.lumivane.client.containers;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Set;

/**
 * A process's mounts ({@code /proc/PID/mountinfo}), in its own view: which
 * mount holds a path, whether it can be written, and whether a library may be
 * mapped from it.
 */
public final class MountTable {
    /** One mount: its point in the process's file system, its file system type, read-only and noexec flags. */
    public static final class Mount {
        public final String point;
        public final String type;
        public final boolean readOnly;
        public final boolean noExec;

        Mount(String point, String type, boolean readOnly, boolean noExec) {
            this.point = point;
            this.type = type;
            this.readOnly = readOnly;
            this.noExec = noExec;
        }

        /** Files can be created here and a library mapped from them. */
        boolean usable() { return !readOnly && !noExec; }
    }

    /** File systems that hold no files of ours: kernel interfaces, never a place to copy to. */
    private static final Set<String> KERNEL_TYPES = Set.of(
        "proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "debugfs", "securityfs", "pstore", "bpf",
        "tracefs", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc", "nsfs", "devtmpfs", "efivarfs", "rpc_pipefs");

    /** In mount order: a later mount over the same point hides the earlier one. */
    final List<Mount> mounts;

    MountTable(List<Mount> mounts) { this.mounts = Collections.unmodifiableList(mounts); }

    public static MountTable of(long pid) throws IOException {
        return parse(Files.readAllLines(Path.of("/proc", Long.toString(pid), "mountinfo"), StandardCharsets.UTF_8));
    }

    /**
     * Lines read "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS"; the
     * point escapes blanks and backslashes in octal. A line that does not read so is skipped.
     */
    static MountTable parse(List<String> lines) {
        List<Mount> mounts = new ArrayList<>();
        for (String line : lines) {
            String[] f = line.split(" ");
            int dash = -1;
            for (int i = 6; i < f.length; i++) {
                if (f[i].equals("-")) {
                    dash = i;
                    break;
                }
            }
            if (f.length < 7 || dash < 0 || dash + 1 >= f.length) continue;
            List<String> options = List.of(f[5].split(","));
            List<String> superOptions = dash + 3 < f.length ? List.of(f[dash + 3].split(",")) : List.of();
            mounts.add(new Mount(unescape(f[4]), f[dash + 1], options.contains("ro") || superOptions.contains("ro"),
                                 options.contains("noexec")));
        }
        return new MountTable(mounts);
    }

    /** The mount that holds an absolute, symlink-free path: the last mounted over its longest prefix. */
    public Mount holding(String path) {
        Mount best = null;
        for (Mount m : mounts) {
            if (!contains(m.point, path)) continue;
            if (best == null || m.point.length() >= best.point.length()) best = m;
        }
        return best;
    }

    /**
     * Mount points other than the root where our files could go instead: writable, not noexec, not a
     * kernel interface nor under /proc, /sys or /dev, not hidden by a later mount. Whether the point is a
     * directory that the process's user may write is for the caller to see.
     */
    List<String> usablePoints() {
        List<String> points = new ArrayList<>();
        for (Mount m : mounts) {
            if (!m.usable() || KERNEL_TYPES.contains(m.type) || m.point.equals("/")) continue;
            if (contains("/proc", m.point) || contains("/sys", m.point) || contains("/dev", m.point)) continue;
            if (holding(m.point) != m || points.contains(m.point)) continue;
            points.add(m.point);
        }
        return points;
    }

    private static boolean contains(String point, String path) {
        if (point.equals("/")) return true;
        return path.equals(point) || path.startsWith(point + "/");
    }

    static String unescape(String s) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '\\' && isOctal(s, i + 1)) {
                b.append((char) Integer.parseInt(s.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }

    private static boolean isOctal(String s, int from) {
        if (from + 3 > s.length()) return false;
        for (int i = from; i < from + 3; i++) {
            char c = s.charAt(i);
            if (c < '0' || c > '7') return false;
        }
        return true;
    }
}
