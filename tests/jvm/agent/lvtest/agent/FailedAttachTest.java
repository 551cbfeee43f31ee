package lvtest.agent;

import java.util.List;

/**
 * Attaches whose launch fails: the VM unloads the library after the failure,
 * yet must neither crash at its exit nor refuse a later attach.
 */
public final class FailedAttachTest {
    private FailedAttachTest() {}

    public static void main(String[] args) throws Exception {
        String throwingJar = args[0];

        // Launcher missing: -4, then the VM ends normally.
        AgentRuns.Attached missing = AgentRuns.attachWhileRunning(AgentRuns.fixturesOnly(), List.of("opts"));
        missing.assertAttachResult(0, -4);
        AgentRuns.assertHealthy(missing.run);
        missing.run.check(missing.run.agentLines().equals(List.of(LauncherMissingTest.MESSAGE)),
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
