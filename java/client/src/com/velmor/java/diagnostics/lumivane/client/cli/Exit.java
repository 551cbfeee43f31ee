package com.velmor.java.diagnostics.lumivane.client.cli;

/** The client's exit codes. */
public final class Exit {
    public static final int OK = 0;
    /** The target VM could not carry out the command. */
    public static final int FAILED = 1;
    /** Bad command line. */
    public static final int USAGE = 2;
    /** No such process, not a Java VM, attach refused, or the agent did not start there. */
    public static final int TARGET = 3;
    /** The agent library or one of the jars was not found. */
    public static final int INSTALLATION = 4;
    /** The target VM does not offer the feature. */
    public static final int NOT_OFFERED = 5;

    private Exit() {}
}
