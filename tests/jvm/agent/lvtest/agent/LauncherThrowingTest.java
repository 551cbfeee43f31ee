package lvtest.agent;

import java.util.List;

import lvtest.JvmRun;

/** A launcher whose main throws: the VM's description, then -5's message; the application runs. */
public final class LauncherThrowingTest {
    private LauncherThrowingTest() {}

    static final String THROWN = "Exception in thread \"main\" java.lang.IllegalStateException: "
                                 + "launcher refused options [throw]";
    static final String MESSAGE = "lumivane: launchMBean couldn't run main on "
                                  + "com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean class. Agent not started.";

    public static void main(String[] args) {
        String throwingJar = args[0];
        JvmRun.Result r = AgentRuns.run(AgentRuns.fixturesAnd(throwingJar), List.of(JvmRun.agentPath("throw")),
                                        "lvtest.agent.PidApp");
        AgentRuns.assertHealthy(r);
        List<String> err = r.errLines();
        int described = err.indexOf(THROWN);
        r.check(described >= 0, "no description of the launcher's exception");
        r.check(err.indexOf(MESSAGE) > described, "message missing or before the description");
        r.check(r.agentLines().equals(List.of(MESSAGE)), "agent lines " + r.agentLines());

        // Control: the same launcher given other options starts normally.
        JvmRun.Result ok = AgentRuns.run(AgentRuns.fixturesAnd(throwingJar), List.of(JvmRun.agentPath("fine")),
                                         "lvtest.agent.PidApp");
        AgentRuns.assertHealthy(ok);
        ok.check(AgentRuns.launches(ok).equals(List.of(AgentRuns.launchLine(AgentRuns.appPid(ok), "fine"))),
                 "launches " + AgentRuns.launches(ok));
        ok.check(ok.agentLines().isEmpty(), "agent lines " + ok.agentLines());
        System.out.println("LauncherThrowingTest passed");
    }
}
