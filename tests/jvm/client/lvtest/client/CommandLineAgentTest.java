package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * The sample with the agent on its command line: every command of the
 * client against it, as text and JSON, the features without a vendor
 * extension from the standard VM's own engine; the sample ends healthy.
 */
public final class CommandLineAgentTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        // threads=native: the library's report asked for by name, and escape
        // analysis off, where HotSpot's escape barrier cannot run: on an
        // escape-analysing HotSpot the option is refused (EscapeBarrierTest).
        try (Sample s = Sample.withAgent("threads=native", "-XX:-DoEscapeAnalysis")) {
            String pid = Long.toString(s.pid);

            JvmRun.Result list = Client.ok("list");
            list.check(list.outLines().stream().anyMatch(l -> l.matches(" *" + pid + "  " + java.util.regex.Pattern.quote(Sample.MAIN) + ".*")),
                       "the sample is not listed");
            boolean listed = false;
            for (Object o : Json.array(Json.object(Json.parse(Client.ok("list", "--json").out)).get("vms"))) {
                Map<String, Object> vm = Json.object(o);
                if (Json.number(vm.get("pid")) == s.pid) listed = ((String) vm.get("name")).startsWith(Sample.MAIN);
            }
            list.check(listed, "the sample is not in the JSON list");

            JvmRun.Result v = Client.ok(pid, "version");
            v.check(v.out.matches("(?s).*native library +built [A-Z][a-z]{2} [ 1-3][0-9] \\d{4} \\d\\d:\\d\\d:\\d\\d\n.*"),
                    "no library build date");
            v.check(v.out.contains("already loaded, 1 launch"), "the agent was not found loaded");
            Map<String, Object> vj = Json.object(Json.parse(Client.ok(pid, "version", "--json").out));
            v.check(Boolean.TRUE.equals(vj.get("agentAlreadyLoaded")) && Json.number(vj.get("launchCount")) == 1,
                    "version JSON: " + vj);

            Expect.sampleThreadsText(Client.ok(pid, "threads"), "native thread report");
            Expect.sampleThreads(Client.ok(pid, "threads", "--json"), "NATIVE");
            Expect.sampleHistogramText(Client.ok(pid, "histogram", "--top", "5"), 5);
            Expect.sampleHistogram(Client.ok("--json", pid, "histogram", "--top", "0"));
            JvmRun.Result p = Client.ok(pid, "process");
            Expect.processTable(p);
            Expect.sampleProcess(Client.ok(pid, "process", "--json"));

            // HotSpot offers none of the vendor extensions: every feature answers from the VM's own engine.
            Path dir = Files.createTempDirectory("lvstd");
            Expect.standardSources(pid, dir);
            try (var files = Files.list(dir)) {
                JvmRun.check(files.map(f -> f.getFileName().toString()).sorted().toList().equals(List.of("gc.log", "trace.jfr")),
                             "files in " + dir);
            }

            JvmRun.check(s.alive(), "sample died");
            s.stopAndCheck();
            JvmRun.check(s.errLinesBesidesJdkWarnings().isEmpty(), "the agent wrote to the VM's standard error:\n" + s.err());
        }
        System.out.println("client with the agent on the command line: ok");
    }
}
