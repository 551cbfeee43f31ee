package com.velmor.java.diagnostics.lumivane.agent.mbean;

import com.velmor.java.diagnostics.lumivane.agent.api.Feature;
import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import com.velmor.java.diagnostics.lumivane.agent.api.Source;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.engines.DiagnosticCommands;
import com.velmor.java.diagnostics.lumivane.agent.engines.UnifiedLoggingCapture;
import com.velmor.java.diagnostics.lumivane.agent.engines.VmOutputFile;
import java.util.function.BooleanSupplier;
import java.util.function.Predicate;
import java.util.function.Supplier;

/**
 * Capture of the VM's verbose GC output into a file; one capture at a time.
 * Through the vendor extension when the VM offers it, otherwise through the
 * VM's Unified Logging (chosen once, at the first call).
 */
public final class VerboseGC {
    private final BooleanSupplier offered;
    private final Predicate<String> register;
    private final BooleanSupplier deregister;
    private final Supplier<UnifiedLoggingCapture> standard;
    private Source source;
    private UnifiedLoggingCapture logging;
    private String file;
    private VmOutputFile output;

    public VerboseGC(BooleanSupplier offered, Predicate<String> register, BooleanSupplier deregister) {
        this(offered, register, deregister, () -> null);
    }

    /** @param standard the VM's Unified Logging, or null from the supplier when the VM has no VM.log command */
    public VerboseGC(BooleanSupplier offered, Predicate<String> register, BooleanSupplier deregister,
                     Supplier<UnifiedLoggingCapture> standard) {
        this.offered = offered;
        this.register = register;
        this.deregister = deregister;
        this.standard = standard;
    }

    public static VerboseGC ofLibrary() {
        TraceDataProvider p = new TraceDataProvider();
        return new VerboseGC(p::isVerboseGCSubscribtionAvailable, p::registerVerboseGCSubscriber,
                             p::deregisterVerboseGCSubscriber,
                             () -> DiagnosticCommands.offers("vmLog") ? UnifiedLoggingCapture.ofPlatform() : null);
    }

    /** Whether the vendor extension is there. */
    public boolean offered() { return offered.getAsBoolean(); }

    public synchronized Source source() {
        if (source == null) {
            if (offered()) {
                source = Source.EXTENSION;
            } else {
                logging = standard.get();
                source = logging != null ? Source.UNIFIED_LOGGING : Source.NONE;
            }
        }
        return source;
    }

    /** The file of the open capture, or null. */
    public synchronized String file() { return file; }

    public synchronized Outcome<String> start(String path) {
        Source s = source();
        if (s == Source.NONE) return Outcome.notOffered(Feature.VERBOSE_GC);
        if (path == null || path.isEmpty()) return Outcome.failed("no file named for the verbose GC capture");
        if (file != null) return Outcome.failed("a verbose GC capture into " + file + " is already running");
        if (s == Source.UNIFIED_LOGGING) {
            Outcome<String> refused = logging.refusal(path);
            if (!refused.isOk()) return refused;
            // The VM opens only a file made here: a new one in place, or a staged one that stop puts over the old file.
            Outcome<VmOutputFile> made = VmOutputFile.direct("the verbose GC file", path);
            if (!made.isOk()) return made.map(x -> null);
            Outcome<String> o = logging.start(made.orThrow().vmFile.toString());
            if (!o.isOk()) {
                made.orThrow().abandon();
                return Outcome.failed(o.message().replace(made.orThrow().vmFile.toString(), path));
            }
            file = path;
            output = made.orThrow();
            return Outcome.ok(path);
        }
        // The extension's library opens the path itself: nothing but a regular file or nothing may be there.
        Outcome<java.nio.file.Path> fit = VmOutputFile.checked("the verbose GC file", path);
        if (!fit.isOk()) return fit.map(x -> null);
        if (!register.test(path)) {
            return Outcome.failed("the verbose GC capture into " + path + " could not start (see the VM's standard error)");
        }
        file = path;
        return Outcome.ok(path);
    }

    /** Ends the capture; the answer names the file that was written, if any. */
    public synchronized Outcome<String> stop() {
        Source s = source();
        if (s == Source.NONE) return Outcome.notOffered(Feature.VERBOSE_GC);
        String was = file;
        if (s == Source.UNIFIED_LOGGING) {
            if (was == null) return Outcome.ok("");
            Outcome<String> o = logging.stop(output.vmFile.toString());
            if (!o.isOk()) return o;
            file = null;
            Outcome<Long> put = output.commit();
            output = null;
            return put.isOk() ? Outcome.ok(was) : put.map(x -> null);
        }
        file = null;
        if (!deregister.getAsBoolean()) return Outcome.failed("the VM reported an error ending the verbose GC capture");
        return Outcome.ok(was == null ? "" : was);
    }
}
