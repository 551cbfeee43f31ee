package lvtest.agent;

import java.util.List;
import lvtest.JvmRun;

/**
 * Attaches whose launch fails: the VM unloads the library after the failure,
 * yet must neither crash at its exit nor refuse a later attach.
 */
public final class FailedAttachTest {
    private FailedAttachTest() {}

    public static void main(String[] args) throws Exception {
        String throwingJar = args[0];

        // Launcher missing: -4, then the VM ends normally.
        // (The library alone in a folder: no agent jar beside it to put on the class path.)
        java.nio.file.Path dir = java.nio.file.Files.createTempDirectory("lvlib");
        java.nio.file.Path lib = java.nio.file.Files.copy(java.nio.file.Path.of(JvmRun.lib()), dir.resolve("liblumivane.so"));
        AgentRuns.Attached missing = AgentRuns.attachWhileRunning(AgentRuns.fixturesOnly(), List.of("opts"), lib.toString());
        missing.assertAttachResult(0, -4);
        AgentRuns.assertHealthy(missing.run);
        String note = "lumivane: the agent's jar " + dir.resolve("lumivane-agent.jar") + " is not there or could not be put on"
                      + " the class path (it is looked for beside the library, or where the agent option agentJar=PATH says)";
        missing.run.check(missing.run.agentLines().equals(List.of(note, LauncherMissingTest.MESSAGE)),
                          "agent lines " + missing.run.agentLines());
        missing.run.check(AgentRuns.find(missing.run.errLines(), 0,
                                         "Exception in thread \"Attach Listener\" java.lang.NoClassDefFoundError") >= 0,
                          "no NoClassDefFoundError description");

        // Launcher throwing: -5, then a second attach launches normally.
        AgentRuns.Attached retried = AgentRuns.attachWhileRunning(AgentRuns.fixturesAnd(throwingJar),
                                                                  List.of("throw", "ok,again"));
        retried.assertAttachResult(0, -5);
        retried.assertAttachResult(1, 0);
        AgentRuns.assertHealthy(retried.run);
        List<String> err = retried.run.errLines();
        retried.run.check(err.indexOf("Exception in thread \"Attach Listener\" java.lang.IllegalStateException: "
                                      + "launcher refused options [throw]") >= 0,
                          "no description of the launcher's exception");
        retried.run.check(retried.run.agentLines().equals(List.of(LauncherThrowingTest.MESSAGE)),
                          "agent lines " + retried.run.agentLines());
        String pid = AgentRuns.appPid(retried.run);
        retried.run.check(AgentRuns.launches(retried.run).equals(List.of(AgentRuns.launchLine(pid, "ok,again"))),
                          "launches " + AgentRuns.launches(retried.run));
        System.out.println("FailedAttachTest passed");
    }
}
