package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.VmDump;
import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.engines.HotSpotDumpFlags;
import java.util.function.BooleanSupplier;
import java.util.function.IntSupplier;
import java.util.function.Supplier;
import java.util.function.ToIntFunction;

/**
 * The VM's dump settings: the vendor extension's option texts when the VM
 * offers vendor extensions, otherwise HotSpot's manageable heap dump flags
 * (when the VM has them). The choice is made once, at the first call.
 *
 * On the extension path the setters' -1 means the library declined, which in
 * a running VM means the VM lacks the extension; a null query is taken as
 * "not offered" once a setter has said so or when the VM offers no vendor
 * extension at all, and as a failure otherwise.
 */
public final class DumpOptions {
    private final Supplier<String> query;
    private final ToIntFunction<String> set;
    private final IntSupplier reset;
    private final BooleanSupplier anyExtension;
    private final Supplier<HotSpotDumpFlags> standard;
    private volatile boolean knownMissing;
    private volatile Source source;
    private HotSpotDumpFlags flags;

    public DumpOptions(Supplier<String> query, ToIntFunction<String> set, IntSupplier reset, BooleanSupplier anyExtension) {
        this(query, set, reset, anyExtension, () -> null);
    }

    /** @param standard the standard VM's dump flags, or null from the supplier when the VM has none */
    public DumpOptions(Supplier<String> query, ToIntFunction<String> set, IntSupplier reset, BooleanSupplier anyExtension,
                       Supplier<HotSpotDumpFlags> standard) {
        this.query = query;
        this.set = set;
        this.reset = reset;
        this.anyExtension = anyExtension;
        this.standard = standard;
    }

    /**
     * The library's natives and the platform's flags, whose values now are
     * what a reset goes back to. Nothing native is called here: an attaching
     * agent's natives are not bound yet while the MXBean is made.
     */
    public static DumpOptions ofLibrary() {
        HotSpotDumpFlags flags = HotSpotDumpFlags.ofPlatform();
        return new DumpOptions(VmDump::queryVmDump, VmDump::setVmDump, VmDump::resetVmDump, VendorExtensions::anyOffered,
                               () -> flags);
    }

    /**
     * Where the answers come from, chosen at the first call. NONE takes the
     * extension's path, which answers "not offered".
     */
    public synchronized Source source() {
        if (source == null) {
            if (anyExtension.getAsBoolean()) {
                source = Source.EXTENSION;
            } else {
                flags = standard.get();
                source = flags != null ? Source.HOTSPOT_DIAGNOSTIC_MXBEAN : Source.NONE;
            }
        }
        return source;
    }

    public Outcome<String> query() {
        if (source() == Source.HOTSPOT_DIAGNOSTIC_MXBEAN) return Outcome.ok(flags.query());
        String text = query.get();
        if (text != null) return Outcome.ok(text);
        if (knownMissing || !anyExtension.getAsBoolean()) return Outcome.notOffered(Feature.DUMP_OPTIONS);
        return Outcome.failed("the VM could not report its dump options");
    }

    public Outcome<String> set(String options) {
        if (source() == Source.HOTSPOT_DIAGNOSTIC_MXBEAN) return flags.set(options);
        if (options == null) return Outcome.failed("no dump option text");
        return code(set.applyAsInt(options), "set");
    }

    /** The extension's reset to the VM's defaults, or the standard flags' values when the agent started. */
    public Outcome<String> reset() {
        if (source() == Source.HOTSPOT_DIAGNOSTIC_MXBEAN) return flags.reset();
        return code(reset.getAsInt(), "reset");
    }

    private Outcome<String> code(int rc, String what) {
        if (rc == 0) return Outcome.ok("");
        if (rc == -1) {
            knownMissing = true;
            return Outcome.notOffered(Feature.DUMP_OPTIONS);
        }
        return Outcome.failed("the VM refused to " + what + " its dump options (JVMTI error " + rc + ")");
    }
}
