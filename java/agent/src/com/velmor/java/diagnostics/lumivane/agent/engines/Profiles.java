package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Profile;
import com.velmor.java.diagnostics.lumivane.agent.api.ProfileStack;
import com.velmor.java.diagnostics.lumivane.agent.api.Signatures;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import jdk.jfr.FlightRecorder;
import jdk.jfr.Recording;
import jdk.jfr.consumer.RecordedEvent;
import jdk.jfr.consumer.RecordedFrame;
import jdk.jfr.consumer.RecordedMethod;
import jdk.jfr.consumer.RecordedStackTrace;
import jdk.jfr.consumer.RecordingFile;

/**
 * CPU, allocation and lock profiles from JDK Flight Recorder inside this VM:
 * a recording named "Lumivane profile" (JFR.check lists it while it runs) of
 * jdk.ExecutionSample and jdk.NativeMethodSample at the asked period (cpu),
 * jdk.ObjectAllocationSample weighted by bytes (alloc), or
 * jdk.JavaMonitorEnter and jdk.ThreadPark weighted by time (lock), read back
 * into distinct stacks.
 *
 * The recording gets its room from JfrRoom (a full JFR repository ends the
 * VM), is closed however the call ends (its time up, an interrupt of the
 * calling thread, the disk running low, a failure), and a user's own
 * recordings go on as they were: JFR runs the union of all recordings'
 * settings (the shortest period, the lowest threshold), and the events are
 * filtered here by this recording's time span. Memory here is bounded by
 * {@link #MAX_STACKS} distinct stacks of at most {@link #MAX_DEPTH} frames;
 * samples of further stacks are counted under one stack of their own.
 */
public final class Profiles {
    static final String NAME = "Lumivane profile";
    public static final String SOURCE = "JFR";
    /** The most disk the recording may use (JfrRoom may allow less); JFR then drops its oldest data. */
    static final long MAX_BYTES = 64L << 20;
    static final String WHAT = "the profile recording";
    public static final int MAX_STACKS = 50_000;
    public static final int MAX_DEPTH = 64;
    public static final int MAX_SECONDS = 3600;
    static final String BEYOND = "(stacks beyond the bound)";

    private Profiles() {}

    /** The JFR events of each kind. */
    static List<String> events(String kind) {
        switch (kind) {
            case "cpu": return List.of("jdk.ExecutionSample", "jdk.NativeMethodSample");
            case "alloc": return List.of("jdk.ObjectAllocationSample");
            case "lock": return List.of("jdk.JavaMonitorEnter", "jdk.ThreadPark");
            default: throw new IllegalArgumentException("no such profile event: " + kind + " (cpu, alloc or lock)");
        }
    }

    static String weightUnit(String kind) {
        return kind.equals("cpu") ? "samples" : kind.equals("alloc") ? "bytes" : "nanoseconds";
    }

    /** Why this VM gives no profile; null when it does. */
    public static String notOffered() {
        if (ModuleLayer.boot().findModule("jdk.jfr").isEmpty()) return "this VM has no JDK Flight Recorder (no jdk.jfr module)";
        return jfrMissing();
    }

    private static String jfrMissing() {
        try {
            return FlightRecorder.isAvailable() ? null : "JDK Flight Recorder is not available in this VM";
        } catch (RuntimeException | LinkageError e) {
            return "JDK Flight Recorder is not usable in this VM: " + e;
        }
    }

    /**
     * Records for the seconds, then answers the profile; {@code rawFile}
     * (an absolute path, or empty) also gets the recording itself.
     */
    public static Profile profile(String kind, int seconds, int periodMillis, String rawFile) {
        return profile(kind, seconds, periodMillis, rawFile, "", name -> false);
    }

    /** The running profiles by the id their client gave, so that the client can end its own. */
    private static final Map<String, Thread> RUNNING = new java.util.concurrent.ConcurrentHashMap<>();

    /** Ends the running profile of that id, if any, as an interrupt of its thread would; answers whether one ran. */
    public static boolean cancel(String id) {
        Thread t = id.isEmpty() ? null : RUNNING.get(id);
        if (t == null) return false;
        t.interrupt();
        return true;
    }

    /**
     * As above; {@code id} (empty: none) lets {@link #cancel} end it, and
     * samples of the threads whose names {@code skipped} takes (the agent's own) are
     * left out.
     */
    public static Profile profile(String kind, int seconds, int periodMillis, String rawFile, String id,
                                  java.util.function.Predicate<String> skipped) {
        if (id.length() > 64) throw new IllegalArgumentException("a profile id of at most 64 characters");
        if (!id.isEmpty() && RUNNING.putIfAbsent(id, Thread.currentThread()) != null) {
            throw new IllegalArgumentException("a profile of that id runs already");
        }
        try {
            return run(kind, seconds, periodMillis, rawFile, skipped);
        } finally {
            if (!id.isEmpty()) RUNNING.remove(id);
        }
    }

    private static Profile run(String kind, int seconds, int periodMillis, String rawFile, java.util.function.Predicate<String> skipped) {
        List<String> events = events(kind);
        if (seconds < 1 || seconds > MAX_SECONDS) throw new IllegalArgumentException("seconds from 1 to " + MAX_SECONDS);
        if (periodMillis < 1 || periodMillis > 10_000) throw new IllegalArgumentException("a period from 1 to 10000 ms");
        String why = notOffered();
        if (why != null) throw new UnsupportedOperationException(why);
        // The recording is read back from a copy: the raw FILE's staged file when asked for, else a temporary one.
        VmOutputFile raw = null;
        if (rawFile != null && !rawFile.isEmpty()) raw = VmOutputFile.staged("the profile's recording", rawFile).orThrow();
        Path copyFolder = raw != null ? raw.path.getParent() : Path.of(System.getProperty("java.io.tmpdir", "/tmp"));
        Outcome<JfrRoom> planned = JfrRoom.plan(WHAT, MAX_BYTES, copyFolder);
        if (!planned.isOk()) {
            if (raw != null) raw.abandon();
            throw new IllegalStateException(planned.message());
        }
        JfrRoom room = planned.orThrow();
        Recording r = new Recording();
        Path dump = null;
        boolean done = false;
        try {
            r.setName(NAME);
            r.setToDisk(true);
            r.setMaxSize(room.maxBytes());
            for (String e : events) {
                var s = r.enable(e).withStackTrace();
                if (e.endsWith("Sample") && kind.equals("cpu")) s.withPeriod(Duration.ofMillis(periodMillis));
                else if (kind.equals("lock")) s.withThreshold(Duration.ZERO);
                else if (kind.equals("alloc")) s.with("throttle", "300/s");
            }
            Instant begin = Instant.now();
            long begun = System.nanoTime();
            r.start();
            room.watch(r);
            try {
                Thread.sleep(seconds * 1000L);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IllegalStateException("the profile was stopped before its time was up");
            }
            if (room.stopped() != null) throw new IllegalStateException(room.stopped());
            r.stop();
            Instant end = Instant.now();
            long interval = System.nanoTime() - begun;
            room.roomForCopy(r.getSize()).orThrow();
            // JFR appends the chunks to a file we made (0600, never one planted at the path).
            dump = raw != null ? raw.vmFile : Files.createTempFile("lumivane-profile-", ".jfr");
            r.dump(dump);
            Profile p = read(dump, kind, events, begin, end, interval, periodMillis, skipped);
            if (raw != null) {
                long bytes = raw.commit().orThrow();
                p = new Profile(p.event(), p.source(), p.intervalNanos(), p.periodMillis(), p.samples(), p.weightUnit(),
                                p.totalWeight(), p.frames(), p.stacks(), p.samplesBeyondBound(), raw.path.toString(), bytes);
            }
            done = true;
            return p;
        } catch (IOException e) {
            throw new IllegalStateException("the profile's recording could not be read: " + e.getMessage());
        } finally {
            room.close();
            r.close();
            if (raw != null && !done) raw.abandon();
            if (raw == null && dump != null) {
                try {
                    Files.deleteIfExists(dump);
                } catch (IOException ignored) {
                    // a temporary file of ours; nothing else to do about it
                }
            }
        }
    }

    /** The distinct stacks of the events of the kind within the span, from a recording file. */
    static Profile read(Path file, String kind, List<String> events, Instant begin, Instant end, long interval,
                        int periodMillis, java.util.function.Predicate<String> skipped) throws IOException {
        Aggregate a = new Aggregate();
        try (RecordingFile in = new RecordingFile(file)) {
            while (in.hasMoreEvents()) {
                RecordedEvent e = in.readEvent();
                if (!events.contains(e.getEventType().getName())) continue;
                if (e.getEndTime().isBefore(begin) || e.getStartTime().isAfter(end)) continue;
                String thread = threadName(e);
                if (thread != null && skipped.test(thread)) continue;
                long weight;
                switch (kind) {
                    case "alloc" -> weight = e.getLong("weight");
                    case "lock" -> {
                        // A park without a blocker object is no lock.
                        if (e.getEventType().getName().equals("jdk.ThreadPark") && e.getClass("parkedClass") == null) continue;
                        weight = e.getDuration().toNanos();
                    }
                    default -> weight = 1;
                }
                a.add(e.getStackTrace(), kind.equals("alloc") ? allocatedClass(e) : null, weight);
            }
        }
        return a.profile(kind, interval, periodMillis);
    }

    private static String threadName(RecordedEvent e) {
        var t = e.hasField("sampledThread") ? e.getThread("sampledThread") : e.getThread();
        return t == null ? null : t.getJavaName();
    }

    private static String allocatedClass(RecordedEvent e) {
        var c = e.getClass("objectClass");
        return c == null ? null : Signatures.toClassName(c.getName());
    }

    /** Distinct stacks over interned frame names, bounded. */
    public static final class Aggregate {
        private final Map<String, Integer> frameIds = new HashMap<>();
        private final List<String> frames = new ArrayList<>();
        private final Map<Key, long[]> stacks = new HashMap<>();
        private final Map<Object, int[]> byIdentity = new java.util.IdentityHashMap<>();
        private long samples;
        private long total;
        private long beyond;
        private long beyondWeight;

        /** The id of a frame name, interned. */
        public int frame(String name) {
            Integer id = frameIds.get(name);
            if (id == null) {
                id = frames.size();
                frames.add(name);
                frameIds.put(name, id);
            }
            return id;
        }

        /** One sample: its stack (the top first, as JFR gives it), an allocated class as the leaf, its weight. */
        void add(RecordedStackTrace st, String leaf, long weight) {
            int[] stack = st == null ? new int[0] : known(st);
            if (stack == null) {
                List<RecordedFrame> fs = st.getFrames();
                int n = Math.min(fs.size(), MAX_DEPTH);
                stack = new int[n];
                for (int k = 0; k < n; k++) stack[n - 1 - k] = frame(frameName(fs.get(k)));
                remember(st, stack);
            }
            if (leaf == null) {
                add(stack, weight);
                return;
            }
            int[] ids = Arrays.copyOf(stack, stack.length + 1);
            ids[stack.length] = frame(leaf);
            add(ids, weight);
        }

        /**
         * The frame ids of a stack met before, by the stack's identity: the
         * recording's reader hands out one object per stack trace of a chunk,
         * so most samples skip naming their frames. Null when not known.
         */
        public int[] known(Object stack) { return byIdentity.get(stack); }

        /** Keeps a stack's frame ids by its identity; forgets them all past a bound, keeping memory bounded. */
        public void remember(Object stack, int[] ids) {
            if (byIdentity.size() >= 2 * MAX_STACKS) byIdentity.clear();
            byIdentity.put(stack, ids);
        }

        /** One sample of the stack of these frame ids (the root first) and weight. */
        public void add(int[] ids, long weight) {
            samples++;
            total += weight;
            Key key = new Key(ids);
            long[] sum = stacks.get(key);
            if (sum == null) {
                if (stacks.size() >= MAX_STACKS) {
                    beyond++;
                    beyondWeight += weight;
                    return;
                }
                stacks.put(key, sum = new long[2]);
            }
            sum[0]++;
            sum[1] += weight;
        }

        public Profile profile(String kind, long interval, int periodMillis) {
            List<ProfileStack> out = new ArrayList<>(stacks.size() + 1);
            for (Map.Entry<Key, long[]> e : stacks.entrySet()) {
                out.add(new ProfileStack(e.getKey().ids, e.getValue()[0], e.getValue()[1]));
            }
            if (beyond > 0) out.add(new ProfileStack(new int[] {frame(BEYOND)}, beyond, beyondWeight));
            return new Profile(kind, SOURCE, interval, kind.equals("cpu") ? periodMillis : 0, samples, weightUnit(kind), total,
                               frames, out, beyond, "", 0);
        }
    }

    static String frameName(RecordedFrame f) {
        RecordedMethod m = f.getMethod();
        if (m == null) return "(unknown)";
        String type = m.getType() == null ? "(unknown)" : m.getType().getName();
        return type + "." + m.getName();
    }

    /** An int array as a map key. */
    private static final class Key {
        final int[] ids;
        final int hash;

        Key(int[] ids) {
            this.ids = ids;
            this.hash = Arrays.hashCode(ids);
        }

        @Override public int hashCode() { return hash; }

        @Override public boolean equals(Object o) { return o instanceof Key k && Arrays.equals(ids, k.ids); }
    }
}
