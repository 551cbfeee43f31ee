package lvtest.agent;

import java.util.List;
import java.util.regex.Pattern;

import lvtest.JvmRun;

/** Loaded by System.load: nothing is launched and the natives answer. */
public final class LibraryLoadTest {
    private LibraryLoadTest() {}

    private static final Pattern VERSION = Pattern.compile(
        "version=\\[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4} "
        + "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\]");

    public static void main(String[] args) {
        JvmRun.Result r = AgentRuns.run(AgentRuns.withAgentJar(), List.of(), "lvtest.agent.LibraryLoadApp", JvmRun.lib());
        AgentRuns.assertHealthy(r);
        String version = r.outLines().stream().filter(s -> s.startsWith("version=")).findFirst().orElse("");
        r.check(VERSION.matcher(version).matches(), "version line: " + version);
        r.check(version.length() == "version=[]".length() + 20, "version text not 20 characters: " + version);
        r.check(r.outLines().contains("launches=0"), "the launcher ran");
        r.check(AgentRuns.launches(r).isEmpty(), "launch in library mode");
        r.check(r.agentLines().isEmpty(), "agent wrote diagnostics: " + r.agentLines());
        System.out.println("LibraryLoadTest passed");
    }
}
