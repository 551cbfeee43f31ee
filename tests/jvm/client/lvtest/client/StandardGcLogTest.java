package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * Verbose GC capture on a standard VM, through its Unified Logging: the file
 * gets the collections while the capture runs and none after it stops, while
 * the user's own -Xlog output keeps logging throughout; a second start, a
 * directory, a missing directory, a FIFO, a device, a symbolic link and the
 * user's own log file are refused with the reason and leave the VM's logging
 * as it was; an existing file keeps its bytes until the stop puts the whole
 * capture (0600) in its place; a stop
 * without a capture says so; a VM that exits during a capture leaves its file
 * readable.
 */
public final class StandardGcLogTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lvgclog");
        Path user = dir.resolve("user-gc.log");
        Path ours = dir.resolve("ours.log");
        try (Child c = Child.plain("lvtest.client.GcApp", "-Xlog:gc:file=" + user)) {
            String pid = c.pidText();
            String outputsBefore = outputs(pid);

            JvmRun.Result start = Client.ok(pid, "gclog", "start", ours.toString());
            start.check(start.outLines().equals(List.of("verbose GC output of VM " + pid + " now goes to " + ours,
                "source: the VM's Unified Logging (VM.log), gc*=info with uptime, level and tags")), "start answer");
            JvmRun.check("gc done".equals(c.ask("gc")), "no gc");
            List<String> captured = Files.readAllLines(ours);
            JvmRun.check(captured.stream().anyMatch(l -> l.matches("\\[\\d+\\.\\d+s\\]\\[info\\]\\[gc *\\] GC\\(\\d+\\) Pause Full \\(System.gc\\(\\)\\).*")),
                         "no decorated GC line in the capture:\n" + String.join("\n", captured));

            // One capture at a time, and nothing else changes.
            JvmRun.Result again = Client.fails(1, "a verbose GC capture into " + ours + " is already running",
                                               pid, "gclog", "start", dir.resolve("other.log").toString());
            again.check(!Files.exists(dir.resolve("other.log")), "a refused start made a file");

            Map<String, Object> stop = Json.object(Json.parse(Client.ok(pid, "gclog", "stop", "--json").out));
            JvmRun.check(stop.equals(Map.of("pid", c.pid, "source", "UNIFIED_LOGGING", "capturing", false,
                                            "file", ours.toString())), "stop answer " + stop);
            JvmRun.check(outputs(pid).equals(outputsBefore), "the VM's outputs changed:\n" + outputs(pid));
            long lines = Files.readAllLines(ours).size();
            JvmRun.check("gc done".equals(c.ask("gc")), "no gc");
            JvmRun.check(Files.readAllLines(ours).size() == lines, "the capture still grows after the stop");
            long userPauses = Files.readAllLines(user).stream().filter(l -> l.contains("Pause Full (System.gc())")).count();
            JvmRun.check(userPauses == 2, "the user's own log has " + userPauses + " of the 2 collections");

            JvmRun.Result none = Client.ok(pid, "gclog", "stop");
            none.check(none.outLines().get(0).equals("verbose GC capture of VM " + pid + " ended (none was open)"),
                       "stop without a capture: " + none.out);

            // Refused with the VM's reason (or the client's, before the VM is asked); nothing configured.
            Path fifo = dir.resolve("fifo.log");
            JvmRun.check(new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor() == 0, "mkfifo failed");
            // Should a VM open the FIFO after all, a reader frees it after 20 s, so that the test fails instead of hanging.
            Thread release = new Thread(() -> {
                try {
                    Thread.sleep(20_000);
                    try (java.io.InputStream in = Files.newInputStream(fifo)) {
                        in.readAllBytes();
                    }
                } catch (Exception e) {
                    // the test has ended
                }
            });
            release.setDaemon(true);
            release.start();
            Path link = dir.resolve("link.log");
            Files.createSymbolicLink(link, dir.resolve("target.log"));
            Object[][] refused = {
                {dir.toString(), 1, "will not write to " + dir + ": it is a directory, not a regular file"},
                {dir.resolve("no/such/dir/gc.log").toString(), 1, "no such directory: " + dir.resolve("no/such/dir")},
                // A FIFO or a device would block the VM's open() inside VM.log, and with it every safepoint.
                {fifo.toString(), 1, "will not write to " + fifo + ": it is a FIFO, not a regular file"},
                {"/dev/null", 1, "will not write to /dev/null: it is a character device, not a regular file"},
                {user.toString(), 1, "the VM already logs into " + user},
                {link.toString(), 2, "refusing " + link + ": it is a symbolic link, and the target VM opens the file itself;"
                    + " name the file it points to"},
            };
            for (Object[] r : refused) {
                JvmRun.Result res = Client.run(pid, "gclog", "start", (String) r[0]);
                res.assertExit((Integer) r[1]);
                res.check(res.errLines().size() == 1 && res.errLines().get(0).startsWith("lumivane: " + r[2]),
                          "refusal of " + r[0]);
                JvmRun.check(outputs(pid).equals(outputsBefore), "a refused start changed the VM's outputs:\n" + outputs(pid));
            }
            JvmRun.check(!Files.exists(dir.resolve("target.log")), "the link's target was written");

            // An existing file: the VM logs into a new file of ours, put in its place at the stop (the old file or the whole capture).
            Path old = Files.writeString(dir.resolve("old.log"), "the old bytes\n");
            Client.ok(pid, "gclog", "start", old.toString());
            JvmRun.check("gc done".equals(c.ask("gc")), "no gc");
            JvmRun.check(Files.readString(old).equals("the old bytes\n"), "the old file changed while capturing");
            Client.ok(pid, "gclog", "stop");
            JvmRun.check(Files.readAllLines(old).stream().anyMatch(l -> l.contains("Pause Full (System.gc())")), "the capture was not put in place");
            JvmRun.check(java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(old)).equals("rw-------"),
                         "the capture is not 0600");
            JvmRun.check(Files.list(dir).noneMatch(p -> p.getFileName().toString().startsWith(".lumivane-")), "a private folder stayed");
            // A relative path is the client's, made absolute before the VM sees it.
            JvmRun.Result rel = Client.runWith(List.of("-Duser.dir=" + dir), pid, "gclog", "start", "relative.log");
            rel.assertExit(0);
            JvmRun.check("gc done".equals(c.ask("gc")), "no gc");
            JvmRun.check(Files.readAllLines(dir.resolve("relative.log")).stream().anyMatch(l -> l.contains("Pause Full")),
                         "the relative file holds no collection");
            JvmRun.check(java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(dir.resolve("relative.log")))
                         .equals("rw-------"), "a new capture file is not 0600");
            // The VM ends while capturing: what it wrote stays readable.
            c.quit();
            JvmRun.check(Files.readAllLines(dir.resolve("relative.log")).stream().allMatch(l -> l.startsWith("[")),
                         "the capture of an ended VM has a broken line");
        }
        try (Child c = Child.withAgent("lvtest.client.GcApp")) {
            Path f = dir.resolve("agentpath.log");
            Client.ok(c.pidText(), "gclog", "start", f.toString());
            JvmRun.check("gc done".equals(c.ask("gc")), "no gc");
            Client.ok(c.pidText(), "gclog", "stop");
            JvmRun.check(Files.readAllLines(f).stream().anyMatch(l -> l.contains("Pause Full (System.gc())")),
                         "no collection captured with -agentpath");
            c.quit();
        }
        System.out.println("verbose GC capture on a standard VM: ok");
    }

    /** The output lines of the VM's logging configuration. */
    static String outputs(String pid) {
        JvmRun.Result r = Child.tool("jcmd", pid, "VM.log", "list");
        r.assertExit(0);
        StringBuilder b = new StringBuilder();
        for (String l : r.outLines()) if (l.matches("\\s*#\\d+: .*")) b.append(l).append('\n');
        return b.toString();
    }
}
