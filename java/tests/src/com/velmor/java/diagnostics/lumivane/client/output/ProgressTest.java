package com.velmor.java.diagnostics.lumivane.client.output;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;

/** The progress indication of long operations, on standard error only. */
class ProgressTest {
    @Test
    void aLongOperationSaysSoAndWhenItIsDone() {
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        PrintStream ps = new PrintStream(err, true, StandardCharsets.UTF_8);
        // The work lasts until the indication has appeared, however the threads are scheduled.
        String answer = new Progress(ps, false, 1).run("walking the heap", () -> {
            while (!err.toString(StandardCharsets.UTF_8).contains("walking the heap ...")) Thread.onSpinWait();
            return "histogram";
        });
        assertEquals("histogram", answer);
        String text = err.toString(StandardCharsets.UTF_8);
        assertTrue(text.startsWith("walking the heap ...\n"), text);
        assertTrue(text.matches("(?s).*\nwalking the heap \\.\\.\\. done in \\d+\\.\\d s\n"), text);
    }

    @Test
    void aQuickOperationSaysNothing() {
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        assertEquals(42, new Progress(new PrintStream(err, true, StandardCharsets.UTF_8), false, 60_000).run("x", () -> 42));
        assertEquals("", err.toString(StandardCharsets.UTF_8));
    }
}
