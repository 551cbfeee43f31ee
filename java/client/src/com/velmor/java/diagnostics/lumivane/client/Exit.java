package com.velmor.java.diagnostics.lumivane.client;

/** The client's exit codes. */
final class Exit {
    static final int OK = 0;
    /** The target VM could not carry out the command. */
    static final int FAILED = 1;
    /** Bad command line. */
    static final int USAGE = 2;
    /** No such process, not a Java VM, attach refused, or the agent did not start there. */
    static final int TARGET = 3;
    /** The agent library or one of the jars was not found. */
    static final int INSTALLATION = 4;
    /** The target VM does not offer the feature. */
    static final int NOT_OFFERED = 5;

    private Exit() {}
}
