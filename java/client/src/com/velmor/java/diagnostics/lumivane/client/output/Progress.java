package com.velmor.java.diagnostics.lumivane.client.output;

import java.io.PrintStream;
import java.util.function.Supplier;

/**
 * Shows on standard error that an operation is still running once it has
 * taken more than a second: on a terminal a line with the elapsed seconds,
 * updated in place; elsewhere one line when it starts to take long and one
 * when it is done. Standard output stays clean for tables and JSON.
 */
public final class Progress {
    private final PrintStream err;
    private final boolean terminal;
    private final long delayMillis;

    Progress(PrintStream err, boolean terminal, long delayMillis) {
        this.err = err;
        this.terminal = terminal;
        this.delayMillis = delayMillis;
    }

    public static Progress standard() { return new Progress(System.err, System.console() != null, 1000); }

    public <T> T run(String what, Supplier<T> work) {
        long start = System.nanoTime();
        Object lock = new Object();
        boolean[] done = {false};
        boolean[] shown = {false};
        Thread ticker = new Thread(() -> {
            synchronized (lock) {
                try {
                    lock.wait(delayMillis);
                    while (!done[0]) {
                        long s = (System.nanoTime() - start) / 1_000_000_000L;
                        if (terminal) err.print("\r" + what + " ... " + s + " s");
                        else if (!shown[0]) err.println(what + " ...");
                        err.flush();
                        shown[0] = true;
                        lock.wait(1000);
                    }
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "lumivane-progress");
        ticker.setDaemon(true);
        ticker.start();
        try {
            return work.get();
        } finally {
            synchronized (lock) {
                done[0] = true;
                lock.notifyAll();
                if (shown[0]) {
                    long ms = (System.nanoTime() - start) / 1_000_000L;
                    err.println((terminal ? "\r" : "") + what + " ... done in " + String.format(java.util.Locale.ROOT, "%.1f", ms / 1000.0) + " s");
                    err.flush();
                }
            }
        }
    }
}
