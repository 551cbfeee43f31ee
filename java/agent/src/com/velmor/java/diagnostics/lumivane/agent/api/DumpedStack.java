package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * One thread's stack in a {@link ThreadDump}: its id, name, state text and
 * daemon flag; its frames from the top as indexes into the dump's frame
 * texts; the lock lines jstack prints, each under the frame of its index
 * ({@code - locked <0x...> (a pkg.Lock)}, {@code - waiting to lock ...},
 * {@code - waiting on ...}, {@code - parked waiting for ...}), in the order
 * they are shown; and the ownable synchronizers it holds (empty where the
 * dump was not asked for them).
 */
public record DumpedStack(long id, String name, String state, boolean daemon, int[] frames, List<LockLine> locks,
                          List<String> lockedSynchronizers) {
    @ConstructorParameters({"id", "name", "state", "daemon", "frames", "locks", "lockedSynchronizers"})
    public DumpedStack {
        frames = frames == null ? new int[0] : frames;
        locks = locks == null ? List.of() : List.copyOf(locks);
        lockedSynchronizers = lockedSynchronizers == null ? List.of() : List.copyOf(lockedSynchronizers);
    }

    public long getId() { return id; }
    public String getName() { return name; }
    public String getState() { return state; }
    public boolean isDaemon() { return daemon; }
    public int[] getFrames() { return frames; }
    public List<LockLine> getLocks() { return locks; }
    public List<String> getLockedSynchronizers() { return lockedSynchronizers; }
}
