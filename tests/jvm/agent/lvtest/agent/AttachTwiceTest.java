package lvtest.agent;

import java.util.Arrays;
import java.util.List;

/**
 * Two attaches to one running VM: two launches with their own options; the VM
 * stays healthy. (jcmd itself splits arguments at "=", so the options avoid it.)
 */
public final class AttachTwiceTest {
    private AttachTwiceTest() {}

    public static void main(String[] args) throws Exception {
        AgentRuns.Attached a = AgentRuns.attachWhileRunning(AgentRuns.withAgentJar(), List.of("first,alpha,verbose", "second,verbose"));
        a.assertAttachResult(0, 0);
        a.assertAttachResult(1, 0);
        AgentRuns.assertHealthy(a.run);
        String pid = AgentRuns.appPid(a.run);
        List<String> launches = AgentRuns.launches(a.run);
        a.run.check(launches.equals(List.of(AgentRuns.launchLine(pid, "first,alpha,verbose"), AgentRuns.launchLine(pid, "second,verbose"))),
                    "launches " + launches);
        a.run.check(a.run.agentLines().isEmpty(), "agent wrote diagnostics: " + a.run.agentLines());

        // Attached without options (silent), then again with some.
        AgentRuns.Attached bare = AgentRuns.attachWhileRunning(AgentRuns.withAgentJar(), Arrays.asList(null, "later,verbose"));
        bare.assertAttachResult(0, 0);
        bare.assertAttachResult(1, 0);
        AgentRuns.assertHealthy(bare.run);
        String barePid = AgentRuns.appPid(bare.run);
        bare.run.check(AgentRuns.launches(bare.run).equals(List.of(AgentRuns.launchLine(barePid, "later,verbose"))),
                       "launches " + AgentRuns.launches(bare.run));
        System.out.println("AttachTwiceTest passed");
    }
}
