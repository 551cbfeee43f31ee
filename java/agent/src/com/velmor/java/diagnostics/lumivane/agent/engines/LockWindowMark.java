package com.velmor.java.diagnostics.lumivane.agent.engines;


import jdk.jfr.Category;
import jdk.jfr.Enabled;
import jdk.jfr.Label;
import jdk.jfr.Name;
import jdk.jfr.StackTrace;

/**
 * The end of a lock-sampling window, committed by the sampling thread into
 * its own stream: once the stream reads it, every event that ended before the
 * window closed has been read too. Off unless a lock stream enables it.
 */
@Name(LockWindowMark.NAME)
@Label("Lumivane lock window end")
@Category("Lumivane")
@Enabled(false)
@StackTrace(false)
final class LockWindowMark extends jdk.jfr.Event {
    static final String NAME = "com.velmor.lumivane.LockWindowMark";

    @Label("Window")
    long window;
}
