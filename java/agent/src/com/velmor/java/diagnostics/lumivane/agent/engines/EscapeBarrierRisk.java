package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.sun.management.HotSpotDiagnosticMXBean;
import java.lang.management.ManagementFactory;
import java.util.function.Function;

/**
 * Whether HotSpot's escape barrier can run in this VM: the one rule for every
 * JVMTI call of the agent that enters it.
 *
 * Before a JVMTI call sees the objects of compiled frames, HotSpot 17 and 25
 * undo escape analysis there (re-lock eliminated locks, materialize
 * scalar-replaced objects): GetOwnedMonitorInfo and
 * GetOwnedMonitorStackDepthInfo (the library's thread report), the heap
 * walks and reference following (IterateOverHeap, the library's histogram;
 * IterateThroughHeap, IterateOverReachableObjects, FollowReferences),
 * Get/SetLocal*, GetLocalInstance, PopFrame and ForceEarlyReturn. That barrier
 * fills a thread's deferred updates while the thread, leaving Object.wait,
 * may free them; its handshake does not stop a thread still in the VM. Under
 * the churn fixture (threads leaving a 1 us wait) the thread report crashed,
 * aborted or hung the VM in 2 to 3 % of 4 s runs on 17 and 3 to 12 % on 25
 * (two campaigns of 450 and 200 runs), the heap walk in 1 to 3 % of 40 s
 * runs on 25; never with -XX:-DoEscapeAnalysis.
 * The ThreadMXBean's dumps and the VM's own heap inspection never repair
 * frames, so they are safe (docs/hotspot-escape-barrier.md).
 *
 * The barrier runs where C2 compiles with escape analysis on (the default),
 * and wherever a JVMCI compiler compiles, whatever DoEscapeAnalysis says. It
 * has nothing to repair under -Xint, nor with C1 alone
 * (-XX:TieredStopAtLevel=1 to 3, -XX:CompilationMode=quick-only). Where it
 * can run, the automatic sources keep off every call that enters it, and an
 * explicit choice of one is refused unless the user insists by name: agent
 * option {@value #AGENT_OPTION}, client flag {@value #CLIENT_FLAG}.
 */
public final class EscapeBarrierRisk {
    /** The agent option by which a user takes the risk for the agent's explicit choices. */
    public static final String AGENT_OPTION = "unsafeOnThisVm";
    /** The client's flag by which a user takes the risk for one command. */
    public static final String CLIENT_FLAG = "--unsafe-on-this-vm";

    private static volatile String cached;
    private static volatile boolean known;

    private EscapeBarrierRisk() {}

    /** Why the barrier makes its calls unsafe in this VM, or null where it cannot run. Asked once per VM. */
    public static String onThisVm() {
        if (!known) {
            cached = reason(System.getProperty("java.vm.name", ""), EscapeBarrierRisk::flag,
                            System.getProperty("jdk.internal.vm.ci.enabled"));
            known = true;
        }
        return cached;
    }

    /**
     * The rule, on the VM's name, its flags ({@code flag}: a flag's value, null
     * when the VM does not show it) and whether JVMCI is enabled (the system
     * property HotSpot sets when it is).
     */
    static String reason(String vmName, Function<String, String> flag, String jvmciEnabled) {
        if (!vmName.contains("HotSpot") && !vmName.contains("OpenJDK")) return null;
        if ("false".equals(flag.apply("UseCompiler"))) return null;
        boolean tiered = "true".equals(flag.apply("TieredCompilation"));
        int stopLevel = level(flag.apply("TieredStopAtLevel"));
        if (tiered && stopLevel == 0) return null;
        // UseJVMCICompiler is experimental: shown only once unlocked; an enabled JVMCI counts as compiling.
        String jvmci = flag.apply("UseJVMCICompiler");
        if (jvmci == null ? "true".equals(jvmciEnabled) : "true".equals(jvmci)) {
            return BARRIER + " while a JVMCI compiler compiles (-XX:+UseJVMCICompiler)";
        }
        if (!"true".equals(flag.apply("DoEscapeAnalysis"))) return null;
        boolean c1Only = "quick-only".equals(flag.apply("CompilationMode")) || (tiered && stopLevel < 4);
        return c1Only ? null : BARRIER + " while escape analysis is on (-XX:+DoEscapeAnalysis, the default)";
    }

    /** A tier number; an unreadable one counts as the full tier (C2). */
    private static int level(String text) {
        try {
            return text == null ? 4 : Integer.parseInt(text);
        } catch (NumberFormatException e) {
            return 4;
        }
    }

    private static final String BARRIER = "HotSpot's escape barrier, which it enters, can crash this VM";

    /** Why {@code what} is refused for {@code reason} (see onThisVm), with the safe choice and how to insist. */
    public static String refusal(String what, String reason, String instead, String insist) {
        return what + " is refused: " + reason + "; " + instead + "; to take the risk anyway, " + insist
               + " (see docs/hotspot-escape-barrier.md)";
    }

    private static String flag(String name) {
        try {
            HotSpotDiagnosticMXBean hs = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
            return hs == null ? null : hs.getVMOption(name).getValue();
        } catch (RuntimeException | LinkageError e) {
            // No such flag in this VM (DoEscapeAnalysis without C2), or a locked one.
            return null;
        }
    }
}
