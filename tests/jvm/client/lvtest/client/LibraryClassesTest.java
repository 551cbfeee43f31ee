package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import lvtest.JvmRun;

/**
 * No command loads a JSON library into the client: answers come through the
 * agent's own reader, and --json documents from the agent's own writer (a
 * short command would spend much of its time loading a library); the
 * document is read back with a strict reader. Seen from the client VM's own
 * class-load log, which shows the channel's classes (the control).
 */
public final class LibraryClassesTest {
    static final String LIBRARY = "com.fasterxml.";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lv-classes");
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            String[][] commands = {{"version", "Versions for VM " + pid + ":\n"}, {"threads", "Threads of VM " + pid + ": "},
                                   {"histogram", "Class histogram of VM " + pid + ": "}, {"process", "Process figures of VM " + pid + ":\n"},
                                   {"counters", "Native memory counters of VM " + pid + ": "}};
            for (String[] c : commands) {
                for (boolean json : new boolean[] {false, true}) {
                    Path log = dir.resolve(c[0] + (json ? ".json" : ".text") + ".log");
                    List<String> options = List.of("-Xlog:class+load=info:file=" + log);
                    JvmRun.Result r = json ? Client.runWith(options, "--json", pid, c[0]) : Client.runWith(options, pid, c[0]);
                    r.assertExit(0);
                    r.check(!r.err.contains("Exception"), "stderr of " + c[0]);
                    r.check(json ? r.out.startsWith("{") : r.out.startsWith(c[1]) && !r.out.startsWith("{"), "output of " + c[0]);
                    List<String> loaded = Files.readAllLines(log);
                    r.check(loaded.stream().anyMatch(l -> l.contains(" com.velmor.java.diagnostics.lumivane.client.attach.AgentChannel ")),
                            "the class-load log of " + c[0] + " does not show the channel");
                    r.check(loaded.stream().noneMatch(l -> l.contains(" " + LIBRARY)), "JSON library classes loaded for "
                            + c[0] + (json ? " --json" : "") + ": "
                            + loaded.stream().filter(l -> l.contains(" " + LIBRARY)).limit(5).toList());
                    if (json) {
                        // A strict reader (Jackson, in this driver) takes the document the agent's writer made.
                        r.check(Json.number(Json.object(Json.parse(r.out)).get("pid")) == s.pid, "pid in " + c[0]);
                    }
                }
            }
            s.stopAndCheck();
        } finally {
            try (var files = Files.list(dir)) {
                for (Path p : (Iterable<Path>) files::iterator) Files.deleteIfExists(p);
            }
            Files.deleteIfExists(dir);
        }
        System.out.println("library classes: ok");
    }
}
