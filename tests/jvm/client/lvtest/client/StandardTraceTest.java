package lvtest.client;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * Trace recordings on a standard VM: a JFR recording that `jfr summary`
 * accepts, with the default and the profile settings; unknown settings
 * refused with the valid ones; the file 0600, complete also when the client
 * is killed after the start and when the VM exits during the recording; a
 * VM killed during the recording leaves the old file as it was.
 */
public final class StandardTraceTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lvtrace");
        try (Child c = Child.plain("lvtest.client.GcApp")) {
            String pid = c.pidText();
            Path plain = dir.resolve("default.jfr");
            JvmRun.Result r = Client.ok(pid, "trace", "--seconds", "1", "--out", plain.toString());
            r.check(r.outLines().size() == 2 && r.outLines().get(0).startsWith("wrote 1 s of JDK Flight Recorder data (default settings, ")
                    && r.outLines().get(0).endsWith(") from VM " + pid + " to " + plain), "answer " + r.out);
            r.check(r.outLines().get(1).equals("a JFR recording: open it with `jfr print` or JDK Mission Control"), "hint line");
            accepted(plain, "default");
            JvmRun.check(java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(plain)).equals("rw-------"),
                         "the recording is readable by others: " + Files.getPosixFilePermissions(plain));

            Path profile = dir.resolve("profile.jfr");
            Map<String, Object> doc = Json.object(Json.parse(
                Client.ok(pid, "trace", "--seconds", "1", "--settings", "profile", "--out", profile.toString(), "--json").out));
            JvmRun.check("JFR".equals(doc.get("source")) && "profile".equals(doc.get("settings"))
                         && Json.number(doc.get("bytes")) == Files.size(profile), "JSON answer " + doc);
            accepted(profile, "profile");

            Client.fails(1, "unknown recording settings everything; valid: default, profile",
                         pid, "trace", "--seconds", "1", "--settings", "everything", "--out", dir.resolve("x.jfr").toString());
            JvmRun.check(!Files.exists(dir.resolve("x.jfr")), "a refused recording left a file");

            // The client killed after the start: the VM completes the recording on its own.
            Path killed = dir.resolve("killed.jfr");
            Process client = clientProcess(dir.resolve("killed.out"), pid, "trace", "--seconds", "8", "--out", killed.toString());
            awaitRecording(pid, client, dir.resolve("killed.out"));
            client.destroyForcibly().waitFor(30, TimeUnit.SECONDS);
            long end = System.nanoTime() + 120_000_000_000L;
            while (!done(pid) && System.nanoTime() < end) Thread.sleep(200);
            JvmRun.check(done(pid), "the recording did not end in the VM");
            accepted(killed, "default");

            // The VM exits during the recording: it writes the file on its way out.
            // (A VM killed during the recording is below: the path keeps the old file.)
            Path exiting = dir.resolve("exiting.jfr");
            Process late = clientProcess(dir.resolve("late.out"), pid, "trace", "--seconds", "30", "--out", exiting.toString());
            awaitRecording(pid, late, dir.resolve("late.out"));
            c.quit();
            JvmRun.check(late.waitFor(60, TimeUnit.SECONDS) && late.exitValue() == 3, "the client did not give up with exit 3");
            accepted(exiting, "default");
        }
        // A VM killed during a recording: the path holds the old file, not an empty one.
        try (Child c = Child.plain("lvtest.client.GcApp")) {
            Path old = Files.writeString(dir.resolve("old.jfr"), "the old bytes");
            Process client = clientProcess(dir.resolve("old.out"), c.pidText(), "trace", "--seconds", "30", "--out", old.toString());
            awaitRecording(c.pidText(), client, dir.resolve("old.out"));
            c.process.destroyForcibly().waitFor(30, TimeUnit.SECONDS);
            client.waitFor(60, TimeUnit.SECONDS);
            JvmRun.check(Files.readString(old).equals("the old bytes"), "a killed VM's recording left " + Files.size(old) + " bytes at " + old);
        }
        try (Child c = Child.withAgent("lvtest.client.GcApp")) {
            Path f = dir.resolve("agentpath.jfr");
            Client.ok(c.pidText(), "trace", "--seconds", "1", "--out", f.toString());
            accepted(f, "default");
            c.quit();
        }
        System.out.println("trace recordings on a standard VM: ok");
    }

    /**
     * `jfr summary` reads the whole file and counts at least one
     * jdk.JVMInformation event (written with every chunk); the recording ran
     * with the named settings (their allocation sampling rate differs).
     */
    static void accepted(Path file, String settings) {
        JvmRun.Result s = Child.tool("jfr", "summary", file.toString());
        s.assertExit(0);
        s.check(s.out.contains(" Chunks: ") && s.out.matches("(?s).*\\n jdk\\.JVMInformation +[1-9]\\d* .*"),
                "jfr summary of " + file);
        JvmRun.Result a = Child.tool("jfr", "print", "--events", "jdk.ActiveSetting", file.toString());
        a.assertExit(0);
        String rate = settings.equals("profile") ? "300/s" : "150/s";
        a.check(a.out.contains("value = \"" + rate + "\""), file + " was not recorded with the " + settings + " settings");
    }

    static boolean done(String pid) { return !Child.tool("jcmd", pid, "JFR.check").out.contains("Lumivane trace"); }

    /** Until the client's recording shows in the VM; fails with the client's output if it ends first or takes 2 min. */
    static void awaitRecording(String pid, Process client, Path output) throws Exception {
        long end = System.nanoTime() + 120_000_000_000L;
        boolean seen = false;
        while (!(seen = !done(pid)) && client.isAlive() && System.nanoTime() < end) Thread.sleep(100);
        JvmRun.check(seen, "no recording started; the client " + (client.isAlive() ? "still runs" : "ended with "
                     + client.exitValue()) + ":\n" + Files.readString(output));
    }

    static Process clientProcess(Path output, String... args) throws Exception {
        List<String> cmd = new ArrayList<>(List.of(JvmRun.java(), "-Dlumivane.lib=" + JvmRun.lib(),
            "-Dlumivane.agentJar=" + JvmRun.agentJar(), "-Dlumivane.loaderJar=" + Args.loaderJar(), "-cp",
            Args.clientJar() + File.pathSeparator + JvmRun.agentJar(), "com.velmor.java.diagnostics.lumivane.client.LumivaneCommand"));
        cmd.addAll(List.of(args));
        return JvmRun.processBuilder(cmd).redirectErrorStream(true).redirectOutput(output.toFile()).start();
    }
}
