package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/**
 * One garbage collector of the VM, as its GarbageCollectorMXBean counts: the
 * collections so far and their accumulated elapsed time in milliseconds (-1
 * when the VM does not count one of them).
 */
public record CollectorFigures(String name, long collections, long collectionMillis) {
    @ConstructorParameters({"name", "collections", "collectionMillis"})
    public CollectorFigures {}

    public String getName() { return name; }
    public long getCollections() { return collections; }
    public long getCollectionMillis() { return collectionMillis; }
}
