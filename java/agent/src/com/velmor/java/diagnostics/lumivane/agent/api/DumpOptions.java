package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.VmDump;
import java.util.function.BooleanSupplier;
import java.util.function.IntSupplier;
import java.util.function.Supplier;
import java.util.function.ToIntFunction;

/**
 * The VM's dump settings. The setters' -1 means the library declined, which
 * in a running VM means the VM lacks the extension; a null query is taken as
 * "not offered" once a setter has said so or when the VM offers no vendor
 * extension at all, and as a failure otherwise.
 */
public final class DumpOptions {
    private final Supplier<String> query;
    private final ToIntFunction<String> set;
    private final IntSupplier reset;
    private final BooleanSupplier anyExtension;
    private volatile boolean knownMissing;

    public DumpOptions(Supplier<String> query, ToIntFunction<String> set, IntSupplier reset, BooleanSupplier anyExtension) {
        this.query = query;
        this.set = set;
        this.reset = reset;
        this.anyExtension = anyExtension;
    }

    public static DumpOptions ofLibrary() {
        return new DumpOptions(VmDump::queryVmDump, VmDump::setVmDump, VmDump::resetVmDump, VendorExtensions::anyOffered);
    }

    public Outcome<String> query() {
        String text = query.get();
        if (text != null) return Outcome.ok(text);
        if (knownMissing || !anyExtension.getAsBoolean()) return Outcome.notOffered(Feature.DUMP_OPTIONS);
        return Outcome.failed("the VM could not report its dump options");
    }

    public Outcome<String> set(String options) {
        if (options == null) return Outcome.failed("no dump option text");
        return code(set.applyAsInt(options), "set");
    }

    public Outcome<String> reset() { return code(reset.getAsInt(), "reset"); }

    private Outcome<String> code(int rc, String what) {
        if (rc == 0) return Outcome.ok("");
        if (rc == -1) {
            knownMissing = true;
            return Outcome.notOffered(Feature.DUMP_OPTIONS);
        }
        return Outcome.failed("the VM refused to " + what + " its dump options (JVMTI error " + rc + ")");
    }
}
