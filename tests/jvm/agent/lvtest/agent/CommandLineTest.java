package lvtest.agent;

import java.util.List;

import lvtest.JvmRun;

/**
 * Agent named on the command line: the launcher gets the pid and the options
 * text (it says so with the option verbose), and is silent without verbose.
 */
public final class CommandLineTest {
    private CommandLineTest() {}

    public static void main(String[] args) {
        // {agent options (null: none), options the launcher must receive}
        String[][] cases = {
            {"alpha=1,beta,verbose", "alpha=1,beta,verbose"},
            {"x,countDroppedBuffers,verbose,y", "x,countDroppedBuffers,verbose,y"},  // no trace extension: no counting
            {"verbose", "verbose"},
        };
        for (String[] c : cases) {
            JvmRun.Result r = AgentRuns.run(AgentRuns.withAgentJar(), List.of(JvmRun.agentPath(c[0])),
                                            "lvtest.agent.PidApp");
            AgentRuns.assertHealthy(r);
            List<String> launches = AgentRuns.launches(r);
            r.check(launches.equals(List.of(AgentRuns.launchLine(AgentRuns.appPid(r), c[1]))),
                    "launches " + launches + " for options " + c[0]);
            r.check(r.agentLines().isEmpty(), "agent wrote diagnostics: " + r.agentLines());
        }

        // Without verbose the Java half writes nothing at all.
        for (String quiet : new String[] {null, "alpha=1,beta", "verbose=off"}) {
            JvmRun.Result r = AgentRuns.run(AgentRuns.withAgentJar(), List.of(JvmRun.agentPath(quiet)), "lvtest.agent.PidApp");
            AgentRuns.assertHealthy(r);
            r.check(r.err.isEmpty(), "the agent wrote to standard error with options " + quiet);
        }

        JvmRun.Result control = AgentRuns.run(AgentRuns.withAgentJar(), List.of(), "lvtest.agent.PidApp");
        AgentRuns.assertHealthy(control);
        control.check(AgentRuns.launches(control).isEmpty(), "launch without the agent");
        System.out.println("CommandLineTest passed");
    }
}
