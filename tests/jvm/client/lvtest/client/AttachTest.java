package lvtest.client;

import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * A VM started without anything of the agent: the first command loads it
 * (jar through the loader, then the library), later commands reuse it. On an
 * escape-analysing HotSpot the automatic thread source never asks the native
 * report (whose monitor queries would fail here anyway, and are unsafe there),
 * so the listing comes from the ThreadMXBean and no native error line appears.
 */
public final class AttachTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            JvmRun.Result first = Client.ok("--agent-options", "threads=auto,bogus", pid, "threads", "--json");
            Expect.sampleThreads(first, "THREAD_MXBEAN");
            // The warning goes to the client that passed the option, not into the VM's standard error.
            first.check(first.errLines().contains("lumivane: agent options: ignoring unknown option bogus"), "no warning for bogus");

            // Later commands find the agent loaded and never ask the native report again.
            Expect.sampleThreadsText(Client.ok(pid, "threads"), "ThreadMXBean");
            Map<String, Object> v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            JvmRun.check(Boolean.TRUE.equals(v.get("agentAlreadyLoaded")) && Json.number(v.get("launchCount")) == 1
                         && "threads=auto,bogus".equals(v.get("agentOptions")), "version after attach: " + v);
            Expect.sampleHistogram(Client.ok(pid, "histogram", "--top", "0", "--json"));
            Expect.sampleProcess(Client.ok(pid, "process", "--json"));
            Expect.standardSources(pid, java.nio.file.Files.createTempDirectory("lvstd"));
            v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            JvmRun.check(Json.number(v.get("launchCount")) == 1, "agent launched again: " + v);

            JvmRun.check(s.alive(), "sample died");
            s.stopAndCheck();
            JvmRun.check(s.errLinesBesidesJdkWarnings().isEmpty(), "the agent wrote to the VM's standard error:\n" + s.err());
        }
        System.out.println("client attaching to a plain VM: ok");
    }
}
