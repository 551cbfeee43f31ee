package com.velmor.java.diagnostics.lumivane.agent.engines;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Where HotSpot's escape barrier can run, from the VM's flags as HotSpot 17 and 25 show them. */
class EscapeBarrierRiskTest {
    /** HotSpot's defaults with C1 and C2; JVMCI's flag locked (not shown), as on 17 and 25 without unlocking. */
    static Map<String, String> defaults() {
        Map<String, String> f = new HashMap<>();
        f.put("DoEscapeAnalysis", "true");
        f.put("UseCompiler", "true");
        f.put("TieredCompilation", "true");
        f.put("TieredStopAtLevel", "4");
        f.put("CompilationMode", "default");
        return f;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // the VM's options | flags as the VM then shows them (- : not shown) | JVMCI property | risk
        "defaults                                |                                              |       | escape",
        "-XX:-DoEscapeAnalysis                   | DoEscapeAnalysis=false                       |       | none",
        "-Xint                                   | UseCompiler=false TieredCompilation=false    |       | none",
        "-XX:TieredStopAtLevel=0                 | TieredStopAtLevel=0                          |       | none",
        "-XX:TieredStopAtLevel=1                 | TieredStopAtLevel=1                          |       | none",
        "-XX:TieredStopAtLevel=3                 | TieredStopAtLevel=3                          |       | none",
        "-XX:CompilationMode=quick-only          | CompilationMode=quick-only                   |       | none",
        "-XX:-TieredCompilation (C2 alone)       | TieredCompilation=false TieredStopAtLevel=1  |       | escape",
        "a VM without C2                         | DoEscapeAnalysis=-                           |       | none",
        "JVMCI compiler, escape analysis off     | DoEscapeAnalysis=false UseJVMCICompiler=true |       | jvmci",
        "JVMCI enabled, its flag locked          | DoEscapeAnalysis=false                       | true  | jvmci",
        "JVMCI enabled, not its compiler         | DoEscapeAnalysis=false UseJVMCICompiler=false| true  | none",
        "JVMCI compiler under -Xint              | UseCompiler=false UseJVMCICompiler=true      | true  | none",
        "JVMCI property false                    | DoEscapeAnalysis=false                       | false | none"})
    void theBarrierRunsWhereACompilerKeepsEscapeAnalysisResults(String vm, String flags, String jvmci, String risk) {
        Map<String, String> f = defaults();
        if (flags != null) {
            for (String item : flags.trim().split(" +")) {
                String[] kv = item.split("=");
                if (kv[1].equals("-")) f.remove(kv[0]);
                else f.put(kv[0], kv[1]);
            }
        }
        String reason = EscapeBarrierRisk.reason("OpenJDK 64-Bit Server VM", f::get, jvmci);
        switch (risk) {
            case "none" -> assertNull(reason, vm);
            case "escape" -> assertEquals("HotSpot's escape barrier, which it enters, can crash this VM while escape"
                                          + " analysis is on (-XX:+DoEscapeAnalysis, the default)", reason, vm);
            default -> assertEquals("HotSpot's escape barrier, which it enters, can crash this VM while a JVMCI"
                                    + " compiler compiles (-XX:+UseJVMCICompiler)", reason, vm);
        }
    }

    @ParameterizedTest
    @CsvSource({"Java HotSpot(TM) 64-Bit Server VM, true", "OpenJDK 64-Bit Server VM, true", "Velmor Java VM, false",
                "Lumivane stand-in VM, false"})
    void onlyHotSpotHasTheBarrier(String vmName, boolean risky) {
        assertEquals(risky, EscapeBarrierRisk.reason(vmName, defaults()::get, null) != null, vmName);
    }
}
