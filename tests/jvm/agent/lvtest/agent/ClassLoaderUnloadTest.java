package lvtest.agent;

import java.util.ArrayList;
import java.util.List;

import lvtest.JvmRun;

/**
 * A class loader's copy of the library, loaded with System.load and
 * unloaded when the loader is collected: without the agent on the command
 * line (the control) the unload is seen ("lumivane: In JNI_OnUnload"); with
 * it, the agent runs on through the load and the unload, its thread report
 * answering every time.
 */
public final class ClassLoaderUnloadTest {
    private ClassLoaderUnloadTest() {}

    public static void main(String[] args) {
        JvmRun.Result control = AgentRuns.run(AgentRuns.withAgentJar(), List.of(), "lvtest.agent.ClassLoaderUnloadApp",
                                              JvmRun.lib(), "control");
        AgentRuns.assertHealthy(control);
        control.check(control.agentLines().equals(List.of("lumivane: In JNI_OnUnload")), "control run: the unload not seen");

        JvmRun.Result r = AgentRuns.run(AgentRuns.withAgentJar(), List.of(JvmRun.agentPath(null)),
                                        "lvtest.agent.ClassLoaderUnloadApp", JvmRun.lib(), "agent");
        AgentRuns.assertHealthy(r);
        List<String> lines = new ArrayList<>();
        for (String l : r.errLines()) if (l.startsWith("app ") || l.startsWith("lumivane: ")) lines.add(l);
        r.check(lines.equals(List.of("app before: thread report with main", "app loaded: thread report with main",
                                     "lumivane: In JNI_OnUnload", "app unloaded: thread report with main")),
                "the agent did not run on through the class loader's load and unload: " + lines);
        System.out.println("ClassLoaderUnloadTest passed");
    }
}
