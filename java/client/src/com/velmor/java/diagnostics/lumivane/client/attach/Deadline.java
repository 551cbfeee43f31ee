package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import java.io.PrintStream;
import java.util.Map;

/**
 * Ends the client with a clear error when the target VM stops answering: a
 * stopped or wedged VM would otherwise keep an attach request or a JMX call
 * waiting for ever. The limit is {@code -Dlumivane.timeout} or
 * LUMIVANE_TIMEOUT seconds (default 300, room for the heap walk of a large
 * heap; 0 waits for ever), plus the time a command spends sampling on purpose.
 */
public final class Deadline {
    public static final long DEFAULT_SECONDS = 300;

    private static final Object LOCK = new Object();
    private static boolean armed;
    private static long endNanos;
    private static boolean released;

    private Deadline() {}

    /** The limit in seconds from the property or the environment. */
    public static long seconds(String property, Map<String, String> env) {
        String text = property != null && !property.isEmpty() ? property : env.get("LUMIVANE_TIMEOUT");
        if (text == null || text.isEmpty()) return DEFAULT_SECONDS;
        try {
            long s = Long.parseLong(text.trim());
            if (s >= 0 && s <= Integer.MAX_VALUE) return s;
        } catch (NumberFormatException e) {
            // answered below
        }
        throw new CliException(Exit.USAGE, "the time limit " + text + " (LUMIVANE_TIMEOUT) is not a number of seconds");
    }

    /** Starts the watch; when the limit passes, says so on {@code err} and ends the process. */
    public static void arm(long seconds, PrintStream err) {
        if (seconds == 0) return;
        synchronized (LOCK) {
            armed = true;
            endNanos = System.nanoTime() + seconds * 1_000_000_000L;
        }
        Thread watch = new Thread(new Watch(seconds, err), "lumivane-deadline");
        watch.setDaemon(true);
        watch.start();
    }

    /** The watch's thread (a class, not a lambda: a VM's first lambda of a call site is spun at run time). */
    private static final class Watch implements Runnable {
        private final long seconds;
        private final PrintStream err;

        Watch(long seconds, PrintStream err) {
            this.seconds = seconds;
            this.err = err;
        }

        @Override public void run() {
            synchronized (LOCK) {
                try {
                    for (long left; !released && (left = endNanos - System.nanoTime()) > 0; ) LOCK.wait(left / 1_000_000L + 1);
                } catch (InterruptedException e) {
                    return;
                }
                if (released) return;
            }
            err.println("lumivane: no answer from the target VM within " + seconds
                        + " s (LUMIVANE_TIMEOUT sets the limit in seconds, 0 waits for ever)");
            err.flush();
            FirstAttachLock.letGoBeforeHalt();
            Runtime.getRuntime().halt(Exit.TARGET);
        }
    }

    /** The command has reached the target and from now on runs until it is stopped: no limit any more. */
    public static void release() {
        synchronized (LOCK) {
            released = true;
            LOCK.notifyAll();
        }
    }

    /** The command waits this long on purpose (a sampling time): the limit moves on by as much. */
    public static void allow(long seconds) {
        synchronized (LOCK) {
            if (!armed) return;
            endNanos += Math.min(seconds, Integer.MAX_VALUE) * 1_000_000_000L;
            LOCK.notifyAll();
        }
    }
}
