package lvtest.client;

import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * JFR recordings of ours on a VM whose temporary folder (JFR's repository)
 * is a small tmpfs of its own mount namespace: with the tmpfs full, `locks`
 * and `trace` are refused with the room there is and the VM lives on (JFR
 * itself ends a VM whose repository runs full); when the tmpfs fills up
 * during a recording, ours is stopped in time with the reason, the user's own
 * recording goes on, and the VM lives on. The client runs in the VM's mount
 * namespace (nsenter), as a client on that machine would. Needs root for the
 * namespace; skipped otherwise (exit 77).
 */
public final class JfrDiskRoomTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (!Container.canRun()) {
            System.out.println("needs root for a mount namespace: skipped");
            System.exit(77);
        }
        Path host = Files.createTempDirectory("lvroom");
        Path tmp = host.resolve("tmp");
        Files.createDirectories(tmp);

        // A full tmpfs: every recording of ours is refused before it starts.
        try (Child c = vmOnTmpfs(tmp, 8)) {
            fill(c, tmp, 0);
            String pid = c.pidText();
            Object[][] refused = {
                {new String[] {pid, "locks", "--seconds", "2"}, "the lock recording"},
                {new String[] {pid, "trace", "--seconds", "2", "--out", host.resolve("full.jfr").toString()}, "the trace recording"},
            };
            for (Object[] r : refused) {
                JvmRun.Result res = client(c, (String[]) r[0]);
                res.assertExit(1);
                String last = res.errLines().get(res.errLines().size() - 1);
                res.check(last.startsWith("lumivane: not enough disk room for " + r[1] + ": 0.0 MB free in " + tmp)
                          && last.contains("a full disk makes JFR end the VM"), "refusal of " + r[1]);
                JvmRun.check(c.isAlive(), "the VM ended after " + r[1] + ":\n" + c.err());
                JvmRun.check(!Child.tool("jcmd", pid, "JFR.check").out.contains("Lumivane"), "a recording of ours was left running");
            }
            JvmRun.check(!Files.exists(host.resolve("full.jfr")), "a refused trace left a file");
            // A heap dump onto the full disk is refused before the VM writes anything.
            JvmRun.Result dump = client(c, pid, "heapdump", tmp.resolve("full.hprof").toString());
            dump.assertExit(1);
            String said = dump.errLines().isEmpty() ? "" : dump.errLines().get(dump.errLines().size() - 1);
            dump.check(said.startsWith("lumivane: not enough disk room for the heap dump: 0.0 MB free in " + tmp)
                       && said.contains("kept free for the VM's other writers"), "refusal of the heap dump");
            JvmRun.check(c.isAlive(), "the VM ended after the heap dump:\n" + c.err());
            try (var left = Files.list(c.root().resolve(tmp.toString().substring(1)))) {
                JvmRun.check(left.noneMatch(f -> !f.getFileName().toString().equals("fill")), "a refused heap dump left a file");
            }
            JvmRun.check("?".equals(c.ask("ping")), "the VM does not answer");
        }

        // Room at the start, then the tmpfs fills up while we record: ours stops, the user's goes on.
        try (Child c = vmOnTmpfs(tmp, 160)) {
            String pid = c.pidText();
            Child.tool("jcmd", pid, "JFR.start", "name=mine").assertExit(0);
            Object[][] stopped = {
                {new String[] {pid, "locks", "--seconds", "60"}, "the lock recording", "Lumivane lock sampling"},
                {new String[] {pid, "trace", "--seconds", "60", "--out", host.resolve("stopped.jfr").toString()},
                 "the trace recording", "Lumivane trace"},
            };
            for (Object[] r : stopped) {
                Path out = host.resolve("client.out");
                Process p = clientProcess(c, out, (String[]) r[0]);
                long end = System.nanoTime() + 60_000_000_000L;
                while (!Child.tool("jcmd", pid, "JFR.check").out.contains((String) r[2]) && p.isAlive() && System.nanoTime() < end) {
                    Thread.sleep(100);
                }
                JvmRun.check(p.isAlive(), "the client ended before recording:\n" + Files.readString(out));
                // 20 MB left: below the margin the guard keeps, far from full.
                fill(c, tmp, 20);
                JvmRun.check(p.waitFor(30, TimeUnit.SECONDS), "the recording was not stopped:\n" + Files.readString(out)
                             + Child.tool("jcmd", pid, "JFR.check").out + "\n" + JvmRun.exec(List.of("df", "-k", c.root().resolve(tmp.toString().substring(1)).toString()), 10).out
                             + Child.tool("jcmd", pid, "Thread.print").out);
                String said = Files.readString(out);
                JvmRun.check(p.exitValue() == 1 && said.contains("JDK Flight Recorder stopped " + r[1] + ": only ")
                             && said.contains(" left free in " + tmp), "the client's answer (exit " + p.exitValue() + "):\n" + said);
                JvmRun.check(c.isAlive(), "the VM ended:\n" + c.err());
                String check = Child.tool("jcmd", pid, "JFR.check").out;
                JvmRun.check(!check.contains("Lumivane") && check.contains("name=mine"), "recordings afterwards:\n" + check);
                Files.delete(c.root().resolve(tmp.toString().substring(1)).resolve("fill"));
            }
            JvmRun.check(!Files.exists(host.resolve("stopped.jfr")), "a stopped trace left a file");
            Child.tool("jcmd", pid, "JFR.stop", "name=mine").assertExit(0);
            JvmRun.check("?".equals(c.ask("ping")), "the VM does not answer");
        }
        JvmRun.deleteTree(host);
        System.out.println("JFR recordings keep the disk room the VM needs: ok");
    }

    /** A contended sample VM whose temporary folder is a new tmpfs of that many MB in a mount namespace of its own. */
    static Child vmOnTmpfs(Path tmp, int mb) throws Exception {
        return Child.through(List.of("unshare", "--mount", "--propagation", "private", "sh", "-c",
                                     "mount -t tmpfs -o size=" + mb + "m lvroom " + tmp + " && exec \"$@\"", "sh"),
                             "lvtest.client.ContendedApp", "-Djava.io.tmpdir=" + tmp);
    }

    /** Fills the VM's tmpfs (seen through its root) until only about that many MB are left. */
    static void fill(Child c, Path tmp, int leftMb) throws Exception {
        Path dir = c.root().resolve(tmp.toString().substring(1));
        long free = Files.getFileStore(dir).getUsableSpace() - (long) leftMb * 1048576;
        byte[] block = new byte[1 << 16];
        try (OutputStream os = Files.newOutputStream(dir.resolve("fill"))) {
            for (long written = 0; written < free; written += block.length) os.write(block);
        } catch (java.io.IOException full) {
            JvmRun.check(leftMb == 0, "the tmpfs ran full early: " + full);
        }
    }

    static JvmRun.Result client(Child c, String... args) {
        return Client.runThrough(List.of("nsenter", "--target", c.pidText(), "--mount", "--"), List.of(), args);
    }

    static Process clientProcess(Child c, Path output, String... args) throws Exception {
        List<String> cmd = new ArrayList<>(List.of("nsenter", "--target", c.pidText(), "--mount", "--"));
        cmd.addAll(List.of(JvmRun.java(), "-Dlumivane.lib=" + JvmRun.lib(), "-Dlumivane.agentJar=" + JvmRun.agentJar(),
                           "-Dlumivane.loaderJar=" + Args.loaderJar(), "-cp", Args.clientJar() + java.io.File.pathSeparator
                           + JvmRun.agentJar(), "com.velmor.java.diagnostics.lumivane.client.LumivaneCommand"));
        cmd.addAll(List.of(args));
        return new ProcessBuilder(cmd).redirectErrorStream(true).redirectOutput(output.toFile()).start();
    }
}
