package com.velmor.java.diagnostics.lumivane.client.attach;

import java.io.IOException;
import java.nio.channels.SocketChannel;

/**
 * Ends one exchange with the agent of a VM that is stopped (SIGSTOP, or a
 * tracer's stop): its channel's socket still takes the connection and the
 * request, so the client would wait its whole time limit. After {@value
 * AttachWatch#SECONDS} s in which the VM was seen stopped at every look, the
 * connection is closed, which ends the waiting read; {@link #fired} then says
 * why. A VM that is only slow is waited for.
 */
final class StoppedWatch implements Runnable, AutoCloseable {
    private static final long LOOK_MS = 200;

    private final long pid;
    private final SocketChannel channel;
    private final Object lock = new Object();
    private boolean done;
    private volatile boolean fired;

    private StoppedWatch(long pid, SocketChannel channel) {
        this.pid = pid;
        this.channel = channel;
    }

    /** Watches the VM while the calling thread waits on {@code channel}. */
    static StoppedWatch start(long pid, SocketChannel channel) {
        StoppedWatch w = new StoppedWatch(pid, channel);
        Thread t = new Thread(w, "lumivane-stopped-watch");
        t.setDaemon(true);
        t.start();
        return w;
    }

    @Override public void run() {
        long stoppedSince = -1;
        synchronized (lock) {
            try {
                while (!done) {
                    lock.wait(LOOK_MS);
                    if (done) return;
                    if (!AttachWatch.stopped(pid)) {
                        stoppedSince = -1;
                    } else if (stoppedSince < 0) {
                        stoppedSince = System.nanoTime();
                    } else if (System.nanoTime() - stoppedSince >= AttachWatch.SECONDS * 1_000_000_000L) {
                        break;
                    }
                }
            } catch (InterruptedException e) {
                return;
            }
            if (done) return;
            fired = true;
        }
        try {
            channel.close();
        } catch (IOException ignored) {
            // the waiting read ends either way
        }
    }

    /** Whether the watch closed the connection because the VM stayed stopped. */
    boolean fired() { return fired; }

    @Override public void close() {
        synchronized (lock) {
            done = true;
            lock.notifyAll();
        }
    }
}
