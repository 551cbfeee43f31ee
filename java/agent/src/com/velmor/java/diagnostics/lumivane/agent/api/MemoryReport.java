package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.List;
import javax.management.ConstructorParameters;

/**
 * The VM's memory by category, with where it came from: the names of the four
 * counters of each category as that source fills them, and a note (empty
 * when none), such as how to see more. A counter the source does not know is
 * -1. The standard sources link each category to its parent, its first child
 * and its next sibling (-1: none), a tree like the extension's.
 */
public record MemoryReport(Source source, List<String> counterNames, List<MemoryCategory> categories, String note) {
    @ConstructorParameters({"source", "counterNames", "categories", "note"})
    public MemoryReport {
        counterNames = List.copyOf(counterNames);
        categories = List.copyOf(categories);
    }

    public Source getSource() { return source; }
    public List<String> getCounterNames() { return counterNames; }
    public List<MemoryCategory> getCategories() { return categories; }
    public String getNote() { return note; }
}
