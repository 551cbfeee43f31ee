package com.velmor.java.diagnostics.lumivane.client.cli;

/** What a command does once its line has parsed; {@code C}: the program's own context (output, the shared options). */
public interface Action<C> {
    void run(C context, Values values);
}
