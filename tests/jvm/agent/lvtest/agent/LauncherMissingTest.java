package lvtest.agent;

import java.util.List;

import lvtest.JvmRun;

/** Launcher class not on the class path: the VM's description, then -4's message; the application runs. */
public final class LauncherMissingTest {
    private LauncherMissingTest() {}

    static final String NOT_FOUND = "Exception in thread \"main\" java.lang.NoClassDefFoundError: "
                                    + "com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean";
    static final String MESSAGE = "lumivane: launchMBean couldn't find "
                                  + "com.velmor.java.diagnostics.lumivane/agent/mbean/LVLaunchMBean class. Agent not started.";

    public static void main(String[] args) throws Exception {
        // The library alone in a folder: no agent jar beside it, none named, none on the class path.
        java.nio.file.Path dir = java.nio.file.Files.createTempDirectory("lvlib");
        java.nio.file.Path lib = java.nio.file.Files.copy(java.nio.file.Path.of(JvmRun.lib()), dir.resolve("liblumivane.so"));
        String note = "lumivane: the agent's jar " + dir.resolve("lumivane-agent.jar") + " is not there or could not be put on"
                      + " the class path (it is looked for beside the library, or where the agent option agentJar=PATH says)";
        JvmRun.Result r = AgentRuns.run(AgentRuns.fixturesOnly(), List.of("-agentpath:" + lib + "=opts"), "lvtest.agent.PidApp");
        AgentRuns.assertHealthy(r);
        List<String> err = r.errLines();
        int described = AgentRuns.find(err, 0, NOT_FOUND);
        r.check(described >= 0, "no NoClassDefFoundError description");
        int message = err.indexOf(MESSAGE);
        r.check(message > described, "message missing or before the description");
        r.check(err.indexOf(note) >= 0 && err.indexOf(note) < described, "the missing jar is not named first");
        r.check(r.agentLines().equals(List.of(note, MESSAGE)), "agent lines " + r.agentLines());
        r.check(AgentRuns.launches(r).isEmpty(), "a launch happened");
        System.out.println("LauncherMissingTest passed");
    }
}
