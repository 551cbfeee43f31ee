package com.velmor.java.diagnostics.lumivane.client.cli;

/** A check of an option's or a parameter's value beyond its kind, run while the line is parsed. */
public interface Check {
    /** What is wrong with the value, said to the user; null when it is fine. */
    String problem(String value);
}
