package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.io.IOException;
import java.nio.file.FileStore;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import jdk.jfr.Recording;
import jdk.jfr.RecordingState;

/**
 * Disk room for a JFR recording of ours. JFR's native chunk writer ends the
 * whole VM when a write finds its file system full, so no recording of ours
 * may run where that could happen:
 *
 * <pre>
 *   Outcome&lt;JfrRoom&gt; room = JfrRoom.plan("the lock recording", CAP_BYTES, copyFolder);
 *   if (!room.isOk()) return room...;            // refused: the message says where and how much
 *   recording.setMaxSize(room.orThrow().maxBytes());
 *   recording.start();
 *   room.orThrow().watch(recording);              // closes it when a folder runs low (a RecordingStream too)
 *   ...
 *   String why = room.orThrow().stopped();        // null, or why the watch closed it
 *   room.orThrow().close();                       // ends the watch
 * </pre>
 *
 * The folders are JFR's repository (where the chunks go) and the folder a
 * copy of the recording goes to (a dump, a destination), when there is one.
 * A plan keeps {@link #MARGIN_BYTES} free in each and bounds the recording's
 * size (its maxSize) by what is left, halved when the copy shares the
 * repository's file system. The watch checks every {@link #WATCH_MILLIS} ms
 * and closes our recording, without writing its destination, once a folder
 * has less than the margin free; JFR then has room for its final flush.
 * Recordings of the user are never looked at.
 */
public final class JfrRoom {
    /**
     * Free space kept in every folder JFR writes to. Measured on 17 and 25
     * with 32 threads contending (lock events at threshold 0, and the
     * profile settings): at most 0.5 MB written between two checks, under
     * 0.4 MB by the final flush of a stop. One flush writes at most what
     * JFR's buffers hold (its memory size, 10 MB by default); the margin is
     * six times that, so that the user's own recordings and other writers
     * find room too.
     */
    public static final long MARGIN_BYTES = 64L << 20;
    /** The smallest recording worth starting. */
    public static final long MIN_RECORDING_BYTES = 4L << 20;
    static final long WATCH_MILLIS = 200;

    private static final Pattern CONFIGURED = Pattern.compile("(?m)^\\s*Repository path:\\s*(\\S.*?)\\s*$");
    private static ScheduledExecutorService watcher;

    private final String what;
    private final Path repository;
    private final Path copyFolder;
    private final long maxBytes;
    private volatile String stopped;
    private ScheduledFuture<?> task;

    private JfrRoom(String what, Path repository, Path copyFolder, long maxBytes) {
        this.what = what;
        this.repository = repository;
        this.copyFolder = copyFolder;
        this.maxBytes = maxBytes;
    }

    /**
     * A recording's room, or why it may not start.
     *
     * @param what the recording, as the message names it ("the lock recording")
     * @param capBytes the most the recording may ever keep on disk
     * @param copyFolder where a copy of the recording is written (its destination's or dump's folder), or null
     */
    public static Outcome<JfrRoom> plan(String what, long capBytes, Path copyFolder) {
        return plan(what, capBytes, repository(), copyFolder);
    }

    static Outcome<JfrRoom> plan(String what, long capBytes, Path repository, Path copyFolder) {
        Outcome<Long> inRepository = usable(repository);
        if (!inRepository.isOk()) return inRepository.map(x -> null);
        long budget = inRepository.orThrow() - MARGIN_BYTES;
        String tight = repository.toString();
        if (copyFolder != null) {
            Outcome<Long> inCopy = usable(copyFolder);
            if (!inCopy.isOk()) return inCopy.map(x -> null);
            if (sameStore(repository, copyFolder)) {
                budget /= 2;
            } else if (inCopy.orThrow() - MARGIN_BYTES < budget) {
                budget = inCopy.orThrow() - MARGIN_BYTES;
                tight = copyFolder.toString();
            }
        }
        if (budget < MIN_RECORDING_BYTES) {
            long free = usable(Path.of(tight)).value().orElse(0L);
            return Outcome.failed("not enough disk room for " + what + ": " + mb(free) + " free in " + tight
                                  + "; JDK Flight Recorder would need " + mb(MIN_RECORDING_BYTES + MARGIN_BYTES)
                                  + " or more there (the recording and a margin of " + mb(MARGIN_BYTES)
                                  + " for its buffers, since a full disk makes JFR end the VM)");
        }
        return Outcome.ok(new JfrRoom(what, repository, copyFolder, Math.min(capBytes, budget)));
    }

    /** The size the recording may reach on disk: its maxSize. */
    public long maxBytes() { return maxBytes; }

    /** Whether a copy of this many bytes (a dump) still leaves the margin in the copy folder. */
    public Outcome<Boolean> roomForCopy(long bytes) {
        if (copyFolder == null) return Outcome.ok(Boolean.TRUE);
        Outcome<Long> free = usable(copyFolder);
        if (!free.isOk()) return free.map(x -> null);
        long needed = bytes + MARGIN_BYTES;
        if (free.orThrow() < needed) {
            return Outcome.failed("not enough disk room to read " + what + ": " + mb(free.orThrow()) + " free in " + copyFolder
                                  + ", the copy needs " + mb(needed) + " with the margin JDK Flight Recorder keeps");
        }
        return Outcome.ok(Boolean.TRUE);
    }

    /**
     * Watches the started recording until it ends or {@link #close}: closes
     * it (without writing its destination) when a folder has less than the
     * margin left, or when JFR's repository turns out to lie elsewhere with
     * too little room.
     */
    public void watch(Recording recording) {
        watch(() -> {
            try {
                recording.setDestination(null);
            } catch (IOException | RuntimeException alreadyStopped) {
                // it is ending anyway; closed below
            }
            recording.close();
        }, () -> recording.getState() == RecordingState.RUNNING || recording.getState() == RecordingState.DELAYED);
    }

    /** The same for a recording stream (jdk.jfr.consumer.RecordingStream): closed when the disk runs low, watched until {@link #close}. */
    public void watch(AutoCloseable stream) {
        watch(() -> {
            try {
                stream.close();
            } catch (Exception alreadyClosed) {
                // nothing more to stop
            }
        }, () -> true);
    }

    private synchronized void watch(Runnable stop, BooleanSupplier running) {
        if (task != null) return;
        check(stop);
        if (stopped != null) return;
        task = executor().scheduleWithFixedDelay(() -> {
            if (!running.getAsBoolean()) {
                close();
                return;
            }
            check(stop);
        }, WATCH_MILLIS, WATCH_MILLIS, TimeUnit.MILLISECONDS);
    }

    /** Null while the recording may go on, else why the watch closed it. */
    public String stopped() { return stopped; }

    /** Ends the watch; the recording is left as it is. */
    public synchronized void close() {
        if (task != null) task.cancel(false);
    }

    private void check(Runnable stop) {
        if (stopped != null) return;
        List<Path> folders = new ArrayList<>();
        folders.add(repository);
        // JFR makes its repository when the first recording starts; it may not be where it was looked for.
        String now = System.getProperty("jdk.jfr.repository");
        if (now != null && !now.isEmpty()) folders.add(Path.of(now));
        if (copyFolder != null) folders.add(copyFolder);
        for (Path f : folders) {
            long bytes = usable(f).value().orElse(0L);
            if (bytes >= MARGIN_BYTES) continue;
            stopped = "JDK Flight Recorder stopped " + what + ": only " + mb(bytes) + " left free in " + f
                      + " (it keeps " + mb(MARGIN_BYTES) + " free, since a full disk makes JFR end the VM)";
            try {
                stop.run();
            } catch (RuntimeException ignored) {
                // already closed
            }
            close();
            return;
        }
    }

    /**
     * Where JFR writes its chunks: the repository it made (jdk.jfr.repository),
     * else the one it is configured with (JFR.configure), else the VM's
     * temporary folder, JFR's default.
     */
    static Path repository() {
        String made = System.getProperty("jdk.jfr.repository");
        if (made != null && !made.isEmpty()) return Path.of(made);
        if (DiagnosticCommands.offers("jfrConfigure")) {
            Outcome<String> text = DiagnosticCommands.run("jfrConfigure");
            Matcher m = CONFIGURED.matcher(text.value().orElse(""));
            // Before JFR has made its repository the command says "N/A": no path, the default applies.
            if (m.find() && m.group(1).startsWith("/")) return Path.of(m.group(1));
        }
        return Path.of(System.getProperty("java.io.tmpdir", "/tmp"));
    }

    /** Usable bytes of the file system that holds p (or its nearest existing folder). */
    static Outcome<Long> usable(Path p) {
        Path at = existing(p);
        if (at == null) return Outcome.failed("no folder of " + p + " exists");
        try {
            return Outcome.ok(Files.getFileStore(at).getUsableSpace());
        } catch (IOException | RuntimeException e) {
            return Outcome.failed("cannot tell the free disk room of " + p + ": " + e.getMessage());
        }
    }

    private static boolean sameStore(Path a, Path b) {
        try {
            Path x = existing(a);
            Path y = existing(b);
            if (x == null || y == null) return true;
            FileStore s = Files.getFileStore(x);
            return s.equals(Files.getFileStore(y));
        } catch (IOException | RuntimeException e) {
            return true;  // the stricter answer
        }
    }

    private static Path existing(Path p) {
        Path at = p.toAbsolutePath();
        while (at != null && !Files.isDirectory(at)) at = at.getParent();
        return at;
    }

    // One daemon thread for every watch, gone again a few seconds after the last one ends.
    private static synchronized ScheduledExecutorService executor() {
        if (watcher == null) {
            ScheduledThreadPoolExecutor e = new ScheduledThreadPoolExecutor(1, r -> {
                Thread t = new Thread(r, "Lumivane JFR disk room watch");
                t.setDaemon(true);
                return t;
            });
            e.setRemoveOnCancelPolicy(true);
            e.setKeepAliveTime(5, TimeUnit.SECONDS);
            e.allowCoreThreadTimeOut(true);
            watcher = e;
        }
        return watcher;
    }

    static String mb(long bytes) {
        return String.format(java.util.Locale.ROOT, "%.1f MB", bytes / 1048576.0);
    }
}
