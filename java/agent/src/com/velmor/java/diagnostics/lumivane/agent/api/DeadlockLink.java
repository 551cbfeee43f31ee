package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/**
 * One step of a deadlock cycle: {@code thread} waits for {@code lock}
 * ({@code pkg.Class@hash}), a {@code synchronized} monitor ("monitor") or an
 * ownable synchronizer ("synchronizer"), which {@code owner} holds.
 */
public record DeadlockLink(String thread, String lock, String kind, String owner) {
    @ConstructorParameters({"thread", "lock", "kind", "owner"})
    public DeadlockLink {}

    public String getThread() { return thread; }
    public String getLock() { return lock; }
    public String getKind() { return kind; }
    public String getOwner() { return owner; }
}
