package com.velmor.java.diagnostics.lumivane.sample;

/** The monitor that "lv-waiter" waits on with Object.wait(). */
public final class Mailbox {
    Object message;
}
