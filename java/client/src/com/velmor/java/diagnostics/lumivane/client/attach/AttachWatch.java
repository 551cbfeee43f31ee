package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

/**
 * A short limit on the attach handshake: a VM whose attach socket does not
 * answer (stopped, hung, or still starting) would keep the attach API
 * waiting. After {@value #SECONDS} s in which the client's attaching thread
 * only waited on the VM, and the VM's threads that serve attaching (its
 * attach listener, or before there is one its signal dispatcher, which starts
 * it) neither ran nor were ready to run, the client says so and ends with
 * exit 3. A listener that works on other clients' requests (it serves one at
 * a time) is not silent; nor is a VM on a machine so busy that the client
 * itself, or the VM's attach threads, wait for a CPU. Loading the agent and
 * the commands themselves have the longer {@link Deadline}.
 */
final class AttachWatch implements AutoCloseable {
    static final long SECONDS = 3;
    /** How often, within a window, the threads are looked at. */
    private static final long LOOK_MS = 200;
    /** Time the attaching thread may wait for a CPU in a window before the window says nothing of the VM. */
    private static final long STARVED_NS = 100_000_000L;

    private final Object lock = new Object();
    private boolean done;

    private AttachWatch() {}

    /** Watches the attach that the calling thread is about to make. */
    static AttachWatch start(long pid, PrintStream err) {
        AttachWatch w = new AttachWatch();
        Thread t = new Thread(new Watch(w, pid, ownTask(), err), "lumivane-attach-watch");
        t.setDaemon(true);
        t.start();
        return w;
    }

    /** The watch's thread (a class, not a lambda: a VM's first lambda of a call site is spun at run time). */
    private static final class Watch implements Runnable {
        private final AttachWatch watch;
        private final long pid;
        private final Path attaching;
        private final PrintStream err;

        Watch(AttachWatch watch, long pid, Path attaching, PrintStream err) {
            this.watch = watch;
            this.pid = pid;
            this.attaching = attaching;
            this.err = err;
        }

        @Override public void run() { watch.await(pid, attaching, err); }
    }

    private void await(long pid, Path attaching, PrintStream err) {
        long vmSeen = attachThreadsTime(pid);
        long waitedSeen = cpuWait(attaching);
        while (true) {
            boolean busy = false;
            long end = System.nanoTime() + SECONDS * 1_000_000_000L;
            synchronized (lock) {
                try {
                    for (long left; !done && (left = end - System.nanoTime()) > 0; ) {
                        lock.wait(Math.min(LOOK_MS, left / 1_000_000L + 1));
                        if (!done && !busy) busy = attachThreadRunnable(pid) || runnable(attaching);
                    }
                } catch (InterruptedException e) {
                    return;
                }
                if (done) return;
            }
            if (stopped(pid)) break;
            long vmNow = attachThreadsTime(pid);
            long waitedNow = cpuWait(attaching);
            boolean starved = waitedNow - waitedSeen > STARVED_NS;
            if (!busy && !starved && vmNow <= vmSeen) break;
            vmSeen = Math.max(vmNow, vmSeen);
            waitedSeen = Math.max(waitedNow, waitedSeen);
        }
        err.println("lumivane: " + silence(pid));
        err.flush();
        FirstAttachLock.letGoBeforeHalt();
        Runtime.getRuntime().halt(Exit.TARGET);
    }

    /** Names (as /proc shows them, cut to 15 characters) of the VM's threads that serve attaching. */
    private static boolean servesAttach(String comm) {
        return comm.startsWith("Attach Listen") || comm.startsWith("Signal Dispatch");
    }

    /**
     * Nanoseconds the VM's attach threads have spent on a CPU or waiting for
     * one (from schedstat; clock ticks of stat where that is missing); -1
     * when the VM has no such thread (yet).
     */
    static long attachThreadsTime(long pid) {
        long sum = -1;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc", Long.toString(pid), "task"))) {
            for (Path t : tasks) {
                if (!servesAttach(read(t.resolve("comm")).trim())) continue;
                sum = Math.max(sum, 0) + threadTime(t);
            }
        } catch (IOException | RuntimeException e) {
            // gone, or not ours to read
        }
        return sum;
    }

    private static long threadTime(Path task) throws IOException {
        try {
            String[] f = read(task.resolve("schedstat")).trim().split(" ");
            return Long.parseLong(f[0]) + Long.parseLong(f[1]);
        } catch (NoSuchFileException e) {
            String[] f = fieldsAfterName(read(task.resolve("stat")));
            return (Long.parseLong(f[11]) + Long.parseLong(f[12])) * 10_000_000L;
        }
    }

    /** Whether one of the VM's attach threads is running or ready to run (state R) right now. */
    static boolean attachThreadRunnable(long pid) {
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc", Long.toString(pid), "task"))) {
            for (Path t : tasks) {
                if (servesAttach(read(t.resolve("comm")).trim()) && runnable(t)) return true;
            }
        } catch (IOException | RuntimeException e) {
            // gone, or not ours to read
        }
        return false;
    }

    /** The /proc folder of the calling thread (null where /proc does not say). */
    private static Path ownTask() {
        try {
            return Path.of("/proc").resolve(Files.readSymbolicLink(Path.of("/proc/thread-self")));
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    private static boolean runnable(Path task) {
        if (task == null) return false;
        try {
            return fieldsAfterName(read(task.resolve("stat")))[0].equals("R");
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    /** Nanoseconds the thread has waited for a CPU (0 where schedstat does not say). */
    private static long cpuWait(Path task) {
        if (task == null) return 0;
        try {
            return Long.parseLong(read(task.resolve("schedstat")).trim().split(" ")[1]);
        } catch (IOException | RuntimeException e) {
            return 0;
        }
    }

    /** The fields of a /proc stat line after the thread's name, which may hold spaces and parentheses. */
    private static String[] fieldsAfterName(String stat) {
        return stat.substring(stat.lastIndexOf(')') + 2).split(" ");
    }

    private static String read(Path p) throws IOException {
        return new String(Files.readAllBytes(p), StandardCharsets.ISO_8859_1);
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
            char state = fieldsAfterName(read(Path.of("/proc", Long.toString(pid), "stat")))[0].charAt(0);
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
