package com.velmor.java.diagnostics.lumivane.agent.api;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceDataProvider;
import java.util.function.BooleanSupplier;
import java.util.function.Predicate;

/** Capture of the VM's verbose GC output into a file; one capture at a time. */
public final class VerboseGC {
    private final BooleanSupplier offered;
    private final Predicate<String> register;
    private final BooleanSupplier deregister;
    private String file;

    public VerboseGC(BooleanSupplier offered, Predicate<String> register, BooleanSupplier deregister) {
        this.offered = offered;
        this.register = register;
        this.deregister = deregister;
    }

    public static VerboseGC ofLibrary() {
        TraceDataProvider p = new TraceDataProvider();
        return new VerboseGC(p::isVerboseGCSubscribtionAvailable, p::registerVerboseGCSubscriber, p::deregisterVerboseGCSubscriber);
    }

    public boolean offered() { return offered.getAsBoolean(); }

    /** The file of the open capture, or null. */
    public synchronized String file() { return file; }

    public synchronized Outcome<String> start(String path) {
        if (!offered()) return Outcome.notOffered(Feature.VERBOSE_GC);
        if (path == null || path.isEmpty()) return Outcome.failed("no file named for the verbose GC capture");
        if (file != null) return Outcome.failed("a verbose GC capture into " + file + " is already running");
        if (!register.test(path)) {
            return Outcome.failed("the verbose GC capture into " + path + " could not start (see the VM's standard error)");
        }
        file = path;
        return Outcome.ok(path);
    }

    /** Ends the capture; the answer names the file that was written, if any. */
    public synchronized Outcome<String> stop() {
        if (!offered()) return Outcome.notOffered(Feature.VERBOSE_GC);
        String was = file;
        file = null;
        if (!deregister.getAsBoolean()) return Outcome.failed("the VM reported an error ending the verbose GC capture");
        return Outcome.ok(was == null ? "" : was);
    }
}
