package com.velmor.java.diagnostics.lumivane.client;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A short limit on the attach handshake: a VM whose attach socket does not
 * answer (stopped, hung, or still starting) would keep the attach API
 * waiting; after {@value #SECONDS} s in which the VM's attach listener did no
 * work (it serves one client at a time, so others' requests may hold this
 * one up), the client says so and ends with exit 3.
 * Loading the agent and the commands themselves have the longer
 * {@link Deadline}.
 */
final class AttachWatch implements AutoCloseable {
    static final long SECONDS = 3;

    private final Object lock = new Object();
    private boolean done;

    private AttachWatch() {}

    static AttachWatch start(long pid, PrintStream err) {
        AttachWatch w = new AttachWatch();
        Thread t = new Thread(() -> w.await(pid, err), "lumivane-attach-watch");
        t.setDaemon(true);
        t.start();
        return w;
    }

    private void await(long pid, PrintStream err) {
        long busy = listenerCpu(pid);
        while (true) {
            long end = System.nanoTime() + SECONDS * 1_000_000_000L;
            synchronized (lock) {
                try {
                    for (long left; !done && (left = end - System.nanoTime()) > 0; ) lock.wait(left / 1_000_000L + 1);
                } catch (InterruptedException e) {
                    return;
                }
                if (done) return;
            }
            // Still working on other clients' requests (they are served one at a time): not silent.
            long now = listenerCpu(pid);
            if (stopped(pid) || now < 0 || now <= busy) break;
            busy = now;
        }
        err.println("lumivane: " + silence(pid));
        err.flush();
        Runtime.getRuntime().halt(Exit.TARGET);
    }

    /** CPU ticks of the VM's attach listener thread; -1 when it has none (yet). */
    static long listenerCpu(long pid) {
        try (java.nio.file.DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc", Long.toString(pid), "task"))) {
            for (Path t : tasks) {
                String comm = new String(Files.readAllBytes(t.resolve("comm")), StandardCharsets.ISO_8859_1).trim();
                if (!comm.startsWith("Attach Listen")) continue;
                String stat = new String(Files.readAllBytes(t.resolve("stat")), StandardCharsets.ISO_8859_1);
                String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                return Long.parseLong(f[11]) + Long.parseLong(f[12]);
            }
        } catch (IOException | RuntimeException e) {
            // gone, or not ours to read
        }
        return -1;
    }

    /** What to say about a VM that did not answer its attach socket in time. */
    static String silence(long pid) {
        if (stopped(pid)) {
            return "the VM " + pid + " is stopped and cannot answer its attach socket (kill -CONT " + pid + " continues it)";
        }
        return "the VM " + pid + " did not answer on its attach socket within " + SECONDS
               + " s (is it hung, or still starting?)";
    }

    /** Whether /proc/PID/stat shows the process stopped (T) or stopped by a tracer (t). */
    static boolean stopped(long pid) {
        try {
            String stat = new String(Files.readAllBytes(Path.of("/proc", Long.toString(pid), "stat")), StandardCharsets.ISO_8859_1);
            int close = stat.lastIndexOf(')');
            if (close < 0 || close + 2 >= stat.length()) return false;
            char state = stat.charAt(close + 2);
            return state == 'T' || state == 't';
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    @Override public void close() {
        synchronized (lock) {
            done = true;
            lock.notifyAll();
        }
    }
}
