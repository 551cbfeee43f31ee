package lvtest.client;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * A container made of real namespaces: {@code unshare --mount --pid --fork
 * --mount-proc} with its own tmpfs on /tmp and, inside it, a second writable
 * tmpfs on /tmp/w; in it, sample VMs (each fed by a pipe that never closes)
 * run as the given uid through setpriv. Its shell is the namespace's init:
 * when it is killed, the kernel ends every process in the container.
 */
final class Container implements AutoCloseable {
    /** The in-container folder that stays writable when /tmp is not. */
    static final String SCRATCH = "/tmp/w";

    /** What the container's /tmp is like. */
    enum Tmp {
        /** A writable tmpfs. */
        WRITABLE("", ""),
        /** Mounted noexec: no library can be mapped from it. */
        NOEXEC(",noexec", ""),
        /** Read-only before any VM starts: no VM can open its attach socket. */
        READ_ONLY_FROM_START("", "mount -o remount,ro /tmp"),
        /**
         * Made read-only by {@link #makeTmpReadOnly} after the VMs opened their attach sockets (at
         * start-up, and without a shared-memory perf file, which would keep /tmp busy).
         */
        READ_ONLY_LATER("", "");

        final String mountOptions;
        final String afterSetup;

        Tmp(String mountOptions, String afterSetup) {
            this.mountOptions = mountOptions;
            this.afterSetup = afterSetup;
        }
    }

    final Process unshare;
    /** Host pids of the VMs, and their pids inside, in start order. */
    final List<Long> pids = new ArrayList<>();
    final List<Long> innerPids = new ArrayList<>();
    final int uid;
    private final JvmRun.StreamCollector err;
    private final StringBuilder out = new StringBuilder();

    private Container(Process unshare, int uid, JvmRun.StreamCollector err) {
        this.unshare = unshare;
        this.uid = uid;
        this.err = err;
    }

    /** Whether namespaces can be made here: only root may. */
    static boolean canRun() {
        try {
            for (String l : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (l.startsWith("Uid:")) return l.split("\\s+")[2].equals("0");
            }
        } catch (IOException e) {
            return false;
        }
        return false;
    }

    /** Starts {@code vms} sample VMs as {@code uid} in one new container, and waits until each is ready. */
    static Container start(int uid, int vms, Tmp tmp) throws IOException, InterruptedException {
        String java = JvmRun.java();
        String vmOptions = tmp == Tmp.READ_ONLY_LATER ? "-XX:+StartAttachListener -XX:+PerfDisableSharedMem " : "";
        StringBuilder script = new StringBuilder();
        // The sample is opened before the container's own /tmp hides the host's,
        // where the build tree itself may lie.
        script.append("set -e; exec 3<\"$1\"; mount -t tmpfs -o mode=1777").append(tmp.mountOptions).append(" tmpfs /tmp; ")
              .append("mkdir -m 1777 ").append(SCRATCH).append("; mount -t tmpfs -o mode=1777 tmpfs ").append(SCRATCH).append("; ")
              // A copy of the sample inside: the VMs' user may not be able to read the build tree.
              .append("cat <&3 >/tmp/sample.jar; exec 3<&-; chmod 0644 /tmp/sample.jar; cd /tmp; ")
              .append(tmp.afterSetup).append(tmp.afterSetup.isEmpty() ? "" : "; ")
              .append("set +e; ");
        for (int i = 0; i < vms; i++) {
            script.append("sleep 100000 | setpriv --reuid=").append(uid).append(" --regid=").append(uid).append(" --clear-groups ")
                  .append(preload()).append(quote(java)).append(" -Xcheck:jni ").append(vmOptions).append("-cp /tmp/sample.jar ")
                  .append(Sample.MAIN).append(" --max-seconds 240 & ");
        }
        script.append("wait");
        ProcessBuilder pb = new ProcessBuilder("unshare", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child",
                                               "sh", "-c", script.toString(), "container", Args.sampleJar());
        Process p = pb.start();
        JvmRun.StreamCollector err = new JvmRun.StreamCollector(p.getErrorStream());
        err.start();
        Container c = new Container(p, uid, err);
        try {
            BufferedReader out = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
            for (int i = 0; i < vms; i++) {
                String line = out.readLine();
                if (line == null || !line.startsWith("sample ready pid=")) {
                    throw new AssertionError("container VM did not start: " + line + "\n" + err.text());
                }
                c.innerPids.add(Long.parseLong(line.substring("sample ready pid=".length()).trim()));
            }
            Thread drain = new Thread(() -> {
                try {
                    // HotSpot's -Xcheck:jni warns on standard output.
                    for (String l; (l = out.readLine()) != null; ) synchronized (c.out) { c.out.append(l).append('\n'); }
                } catch (IOException ignored) {
                    // the container is gone
                }
            });
            drain.setDaemon(true);
            drain.start();
            for (long inner : c.innerPids) c.pids.add(c.hostPid(inner));
            return c;
        } catch (IOException | RuntimeException | Error e) {
            c.close();
            throw e;
        }
    }

    /** The host pid of the container's process that has pid {@code inner} inside. */
    private long hostPid(long inner) throws IOException {
        long init = children(unshare.pid()).get(0);
        String ns = Files.readSymbolicLink(Path.of("/proc", Long.toString(init), "ns", "pid")).toString();
        try (DirectoryStream<Path> procs = Files.newDirectoryStream(Path.of("/proc"), q -> q.getFileName().toString().matches("\\d+"))) {
            for (Path q : procs) {
                try {
                    if (!Files.readSymbolicLink(q.resolve("ns/pid")).toString().equals(ns)) continue;
                    for (String l : Files.readAllLines(q.resolve("status"))) {
                        if (!l.startsWith("NSpid:")) continue;
                        String[] f = l.split("\\s+");
                        if (Long.parseLong(f[f.length - 1]) == inner) return Long.parseLong(q.getFileName().toString());
                    }
                } catch (IOException e) {
                    // gone meanwhile
                }
            }
        }
        throw new AssertionError("no process with pid " + inner + " in the container\n" + err.text());
    }

    private static List<Long> children(long pid) throws IOException {
        List<Long> r = new ArrayList<>();
        String text = Files.readString(Path.of("/proc", Long.toString(pid), "task", Long.toString(pid), "children")).trim();
        for (String s : text.split("\\s+")) if (!s.isEmpty()) r.add(Long.parseLong(s));
        if (r.isEmpty()) throw new AssertionError("unshare has no child");
        return r;
    }

    /** Makes the container's /tmp read-only from inside its mount namespace (the VMs keep running). */
    void makeTmpReadOnly() throws IOException, InterruptedException {
        // Not through JvmRun.exec: a sanitizer runtime preloaded into nsenter would fail in the new namespace.
        Process p = new ProcessBuilder("nsenter", "-t", Long.toString(pids.get(0)), "-m", "mount", "-o", "remount,ro", "/tmp")
                        .redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        JvmRun.check(p.waitFor(30, TimeUnit.SECONDS) && p.exitValue() == 0, "cannot make /tmp read-only: " + out);
    }

    /** Where the host sees a path of the container's file system. */
    Path path(String inContainer) { return Path.of("/proc", Long.toString(pids.get(0)), "root", inContainer.substring(1)); }

    String pid(int vm) { return Long.toString(pids.get(vm)); }

    String err() { return err.text(); }

    /** No VM of the container has had a JNI warning or a fatal error so far. */
    void checkHealthy() {
        String all;
        synchronized (out) { all = out + err.text(); }
        for (String l : all.split("\n")) {
            JvmRun.check(!(l.contains("WARNING") && (l.contains("JNI") || l.contains("native method"))), "JNI warning: " + l);
            JvmRun.check(!l.startsWith("FATAL ERROR") && !l.contains("SIGSEGV"), "VM failure: " + l + "\n" + all);
        }
    }

    boolean alive(int vm) { return Files.isDirectory(Path.of("/proc", Long.toString(pids.get(vm)))); }

    /** A sanitized library needs its runtime loaded first in the VMs too. */
    private static String preload() { return JvmRun.sanitizerEnvironmentWords(); }

    private static String quote(String s) { return "'" + s.replace("'", "'\\''") + "'"; }

    @Override public void close() {
        unshare.destroyForcibly();
        try {
            unshare.waitFor(30, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
