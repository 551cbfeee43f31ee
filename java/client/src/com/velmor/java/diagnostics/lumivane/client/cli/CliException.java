package com.velmor.java.diagnostics.lumivane.client.cli;

/** A failure to report to the user as one message with the given exit code. */
public final class CliException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public final int exitCode;

    public CliException(int exitCode, String message) {
        super(message);
        this.exitCode = exitCode;
    }

    public CliException(int exitCode, String message, Throwable cause) {
        super(message, cause);
        this.exitCode = exitCode;
    }
}
