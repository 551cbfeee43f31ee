package com.velmor.java.diagnostics.lumivane.sample;

/** The monitor that "lv-ledger-holder" keeps and "lv-ledger-blocked" waits to enter. */
public final class Ledger {
    long entries;
}
