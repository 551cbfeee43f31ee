package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * Ten clients at once against a fresh VM: one launch, every client answered,
 * exactly one of them saying it loaded the agent, and no thread dump on the
 * VM's standard output. Options on a loaded agent
 * take effect at once or are refused with the reason; options longer than
 * the attach mechanism takes are handed over the channel, or refused before
 * anything is loaded.
 */
public final class OptionsTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("ten_clients_at_once", OptionsTest::tenClientsAtOnce)
            .add("options_on_a_loaded_agent", OptionsTest::optionsOnALoadedAgent)
            .add("long_options", OptionsTest::longOptions)
            .run();
    }

    static void tenClientsAtOnce() throws Exception {
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            List<Thread> threads = new ArrayList<>();
            List<JvmRun.Result> results = Collections.synchronizedList(new ArrayList<>());
            for (int i = 0; i < 10; i++) {
                Thread t = new Thread(() -> results.add(Client.run(pid, "version", "--json")));
                threads.add(t);
                t.start();
            }
            for (Thread t : threads) t.join();
            int loaders = 0;
            for (JvmRun.Result r : results) {
                r.assertExit(0);
                Map<String, Object> v = Json.object(Json.parse(r.out));
                r.check(Json.number(v.get("launchCount")) == 1, "more than one launch");
                if (Boolean.FALSE.equals(v.get("agentAlreadyLoaded"))) loaders++;
            }
            JvmRun.check(results.size() == 10 && loaders == 1, loaders + " of " + results.size() + " clients say they loaded the agent");
            Map<String, Object> v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            JvmRun.check(Json.number(v.get("launchCount")) == 1 && Boolean.TRUE.equals(v.get("agentAlreadyLoaded")), "after: " + v);
            JvmRun.check(s.errLinesBesidesJdkWarnings().isEmpty(), "the agent wrote to the VM's standard error:\n" + s.err());
            // A SIGQUIT that reaches the VM after another client started its attach listener is a thread dump.
            JvmRun.check(!s.out().contains("Full thread dump"), "the clients made the VM print a thread dump:\n" + s.out());
            s.stopAndCheck();
        }
    }

    static void optionsOnALoadedAgent() throws Exception {
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            Client.ok(pid, "version");
            JvmRun.Result jmx = Client.ok("--agent-options", "threads=jmx", pid, "threads");
            jmx.check(jmx.outLines().get(0).endsWith("from the VM's ThreadMXBean (agent option threads=jmx)"), "header for threads=jmx");
            Client.fails(5, "threads=native is refused: the native thread report is not available in this VM (an agent attached"
                            + " to a running HotSpot VM gets no monitor capabilities; one named with -agentpath on the VM's"
                            + " command line does)", "--agent-options", "threads=native", pid, "threads");
            Map<String, Object> v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            JvmRun.check("threads=jmx".equals(v.get("agentOptions")), "a refused option changed the agent: " + v);

            // contended=off takes effect with the command that gives it, and on again likewise.
            String blocked = "lv-ledger-blocked";
            Object off = Expect.find(Json.array(Json.object(Json.parse(
                Client.ok("--agent-options", "contended=off", pid, "threads", "--json").out)).get("threads")), blocked).get("contendedMonitor");
            JvmRun.check(off == null, "contended=off did not take effect: " + off);
            Object on = Expect.find(Json.array(Json.object(Json.parse(
                Client.ok("--agent-options", "contended=on", pid, "threads", "--json").out)).get("threads")), blocked).get("contendedMonitor");
            JvmRun.check(Expect.LEDGER.equals(on), "contended=on did not take effect: " + on);

            Client.fails(1, "countDroppedBuffers is read by the library only when it is loaded: give it when the VM starts,"
                            + " or to the command that loads the agent", "--agent-options", "countDroppedBuffers", pid, "version");
            JvmRun.Result warned = Client.ok("--agent-options", "nonsense=1", pid, "version");
            warned.check(warned.errLines().equals(List.of("lumivane: agent options: ignoring unknown option nonsense")),
                         "the warning goes to the client");
            v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            JvmRun.check(Json.number(v.get("launchCount")) == 1 && "threads=jmx,contended=on,nonsense=1".equals(v.get("agentOptions")),
                         "options after the changes: " + v);
            // The refused threads=native asked the library once; its failure line is the library's own.
            JvmRun.check(s.errLinesStartingWith("LVLaunchMBean").isEmpty(), "the Java half wrote to the VM's standard error:\n" + s.err());
            s.stopAndCheck();
        }
    }

    static void longOptions() throws Exception {
        // 1 679 bytes, more than the 1 024 the attach mechanism of JDK 17 takes: handed over the channel.
        String lots = String.join(",", Collections.nCopies(120, "contended=off"));
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            JvmRun.Result r = Client.ok("--agent-options", lots, pid, "threads", "--json");
            Object c = Expect.find(Json.array(Json.object(Json.parse(r.out)).get("threads")), "lv-ledger-blocked").get("contendedMonitor");
            r.check(c == null, "the long options did not take effect");
            Map<String, Object> v = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            JvmRun.check("contended=off".equals(v.get("agentOptions")) && Json.number(v.get("launchCount")) == 1, "version: " + v);
            s.stopAndCheck();
        }
        // What must be there at the start (verbose) cannot be handed over later: refused before the load, on JDK 17.
        String loud = String.join(",", Collections.nCopies(150, "verbose"));
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            if (Runtime.version().feature() < 25) {
                JvmRun.Result r = Client.run("--agent-options", loud, pid, "version");
                r.assertExit(2);
                r.check(r.errLines().size() == 1 && r.errLines().get(0).matches(
                            "lumivane: the agent options that must be there when the agent starts take 1\\d{3} bytes, and the attach"
                            + " mechanism between this client's JDK \\d+ and the VM's JDK \\d+ takes at most 1024 bytes per"
                            + " argument; nothing was loaded"), "refusal");
                JvmRun.check(!Files.exists(Path.of("/tmp/.lumivane_pid" + pid))
                             && !Files.readString(Path.of("/proc", pid, "maps")).contains("liblumivane"), "something was loaded");
            } else {
                Client.ok("--agent-options", loud, pid, "version");
            }
            s.stopAndCheck();
        }
    }
}
