package com.velmor.java.diagnostics.lumivane.client;

/** A failure to report to the user as one message with the given exit code. */
final class CliException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    final int exitCode;

    CliException(int exitCode, String message) {
        super(message);
        this.exitCode = exitCode;
    }

    CliException(int exitCode, String message, Throwable cause) {
        super(message, cause);
        this.exitCode = exitCode;
    }
}
