package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;

/**
 * Which VM a channel belongs to, as both sides can tell it: the process id
 * the VM has in its own PID namespace, and its start time in clock ticks
 * since the machine booted, as /proc's stat gives it (field 22). A client
 * names the VM it asked for with each request and the agent answers only as
 * that VM, saying so in its answer: a socket that a link or a reused pid
 * puts in the wrong place can then never pass another VM's answers off as
 * this one's.
 *
 * /proc shifts start times by the reader's time namespace; both sides take
 * their own shift back out (from timens_offsets), so that they compare the
 * machine's own count, and allow the tick that the rounding of a shift can
 * cost.
 */
public final class VmIdentity {
    /** The kernel's clock ticks per second for /proc (USER_HZ: 100 on every Linux of ours). */
    static final long TICKS_PER_SECOND = 100;

    public final long pid;
    public final long startTicks;

    public VmIdentity(long pid, long startTicks) {
        this.pid = pid;
        this.startTicks = startTicks;
    }

    /** This process, as the agent inside the VM sees itself. */
    public static VmIdentity self() throws IOException {
        return new VmIdentity(ProcessHandle.current().pid(), startTicks(Path.of("/proc/self")));
    }

    /** The process {@code proc} (its /proc folder as this reader sees it) that has {@code namespacePid} in its namespace. */
    public static VmIdentity of(Path proc, long namespacePid) throws IOException {
        return new VmIdentity(namespacePid, startTicks(proc));
    }

    /** The start time in the machine's own ticks: /proc's value as this reader sees it, its time namespace's shift taken out. */
    static long startTicks(Path proc) throws IOException {
        return startTicksOf(Files.readString(proc.resolve("stat"), StandardCharsets.ISO_8859_1))
               - shiftTicks(Path.of("/proc/self/timens_offsets"));
    }

    /** Field 22 of a stat line; the name in parentheses may hold anything, so the fields are counted after its end. */
    static long startTicksOf(String stat) throws IOException {
        int close = stat.lastIndexOf(')');
        String[] f = close < 0 ? new String[0] : stat.substring(close + 1).trim().split(" ");
        // After the name: state is field 3, so field 22 is the 20th.
        if (f.length < 20) throw new IOException("a stat line without a start time");
        try {
            return Long.parseLong(f[19]);
        } catch (NumberFormatException e) {
            throw new IOException("a stat line with an unreadable start time", e);
        }
    }

    /** The boot-time shift of this reader's time namespace in ticks (0 where the kernel has none). */
    static long shiftTicks(Path offsets) {
        try {
            for (String line : Files.readAllLines(offsets, StandardCharsets.ISO_8859_1)) {
                String[] f = line.trim().split("\\s+");
                if (f.length == 3 && (f[0].equals("boottime") || f[0].equals("7"))) {
                    return Long.parseLong(f[1]) * TICKS_PER_SECOND + Long.parseLong(f[2]) / (1_000_000_000L / TICKS_PER_SECOND);
                }
            }
        } catch (IOException | RuntimeException e) {
            // no time namespaces here
        }
        return 0;
    }

    /** The same VM: the same pid in its namespace, started within a tick. */
    public boolean sameAs(long otherPid, long otherStart) {
        return pid == otherPid && Math.abs(startTicks - otherStart) <= 1;
    }

    /** The identity a request or an answer carries ({@code "vm": {...}}), or null when it is not one. */
    public static VmIdentity from(Object tree) {
        if (!(tree instanceof Map)) return null;
        Map<?, ?> m = (Map<?, ?>) tree;
        if (m.size() != 2 || !(m.get("pid") instanceof Number) || !(m.get("start") instanceof Number)) return null;
        try {
            return new VmIdentity(((java.math.BigDecimal) m.get("pid")).longValueExact(),
                                  ((java.math.BigDecimal) m.get("start")).longValueExact());
        } catch (ArithmeticException | ClassCastException e) {
            return null;
        }
    }

    /** As JSON: {@code {"pid":N,"start":T}}. */
    public String json() { return "{\"pid\":" + pid + ",\"start\":" + startTicks + "}"; }

    @Override public String toString() { return "pid " + pid + " in its namespace, started at tick " + startTicks; }
}
